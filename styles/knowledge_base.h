// The arrangement engine's knowledge base: four text files beside the program (pattern,
// cadence, time chart, cadence time chart). The set-up chooses the file names and the home
// chord code from the current style and the song's key; the loading reads at most 16384
// bytes of each. Nothing in this system interprets the loaded texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "styles/style_params.h"

namespace vmp {

inline constexpr size_t kKnowledgeTextBytes = 16384;
inline constexpr size_t kKnowledgeNameBytes = 260;

// Names the set-ups and the styles choose from.
namespace kb {
inline constexpr const char* kPattern = "PATTERN.DB";
inline constexpr const char* kPatternMinor = "PATTERN.DB2";
inline constexpr const char* kPatternBlues = "PATTERN.DBB";
inline constexpr const char* kCadence = "RESOLUT.DB";
inline constexpr const char* kCadenceMinor = "RESOLUT.DB2";
inline constexpr const char* kCadenceBlues = "RESOLUT.DBB";
inline constexpr const char* kTimeChart = "TIMECHT.DB";
inline constexpr const char* kTimeChartMinor = "TIMECHT.DB2";
inline constexpr const char* kTimeChart3 = "TIMECHT3.DB";
inline constexpr const char* kTimeChart7 = "TIMECHT7.DB";
inline constexpr const char* kCadenceTime = "RESTIME.DB";
inline constexpr const char* kCadenceTimeMinor = "RESTIME.DB2";
inline constexpr const char* kCadenceTime3 = "RESTIME3.DB";
inline constexpr const char* kCadenceTime7 = "RESTIME7.DB";
}  // namespace kb

// Every knowledge-base file name a set-up can choose (the files shipped in data/).
inline constexpr const char* kKnowledgeFileNames[] = {
    kb::kPattern,    kb::kPatternMinor,    kb::kPatternBlues, kb::kCadence,
    kb::kCadenceMinor, kb::kCadenceBlues,  kb::kTimeChart,    kb::kTimeChartMinor,
    kb::kTimeChart3, kb::kTimeChart7,      kb::kCadenceTime,  kb::kCadenceTimeMinor,
    kb::kCadenceTime3, kb::kCadenceTime7,
};

struct CKnowledgeBase {
  char homeChordCode[5] = "CMPS";  // the key's home chord: "CMPS", "CMPs" or "AmPs"
  char timeChartFile[kKnowledgeNameBytes] = "TIMECHT.DB";
  char cadenceTimeChartFile[kKnowledgeNameBytes] = "RESTIME.DB";
  // The loaded texts, each ended by a NUL.
  char patternText[kKnowledgeTextBytes + 1] = {};
  char cadenceText[kKnowledgeTextBytes + 1] = {};
  char timeChartText[kKnowledgeTextBytes + 1] = {};
  char cadenceTimeChartText[kKnowledgeTextBytes + 1] = {};
};

// Major key: mode 1, home chord "CMPS" ("CMPs" for kbVariant 6), time charts by meter.
void SetUpMajorKnowledgeBase(CStyleParams& style, CKnowledgeBase& base);
// Minor key: mode 2 with "AmPs" and the minor time charts; kbVariant 6 keeps the major
// charts, "CMPs" and mode 1. Meter and "PATTERN.DBB" rules as for major.
void SetUpMinorKnowledgeBase(CStyleParams& style, CKnowledgeBase& base);

// The same on the engine's current style and knowledge base (styles/catalogue.h).
void SetUpMajorKnowledgeBase();
void SetUpMinorKnowledgeBase();

// Where a file is looked for: a pattern or cadence name from the style that is an absolute
// path is opened as it is; any other name, and always a time chart, lies in `folder`.
std::string KnowledgeFilePath(std::string_view folder, std::string_view name, bool styleName);

enum class KnowledgeLoad {
  Loaded,          // all four read (a missing later file was reported and left empty)
  PatternMissing,  // reported; nothing loaded, the texts keep what they held
};

// Opens pattern, cadence, time chart and cadence time chart in that order and reads at
// most 16384 bytes of each. A missing pattern file reports ZOAC 0xff010035 and shows the
// not-found message with its full path; a missing later file reports its own code and
// leaves its text empty. Arrangement thread.
KnowledgeLoad LoadKnowledgeBases(const CStyleParams& style, CKnowledgeBase& base,
                                 std::string_view folder);

// The text shown after the pattern-file report, following the full path.
inline constexpr const char* kPatternNotFoundText =
    "がプログラムフォルダ内に見つかりませんでした。\n"
    "強制終了したあと、音楽スタイルを変更することで問題が修正されることがあります。";

}  // namespace vmp
