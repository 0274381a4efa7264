#include "styles/knowledge_base.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/message_sink.h"
#include "styles/catalogue.h"
#include "styles/zoac.h"

namespace vmp {
namespace {

template <size_t N>
void SetName(char (&field)[N], const char* name) {
  std::snprintf(field, N, "%s", name);
}

template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// Steps shared by both set-ups: time charts by meter, and the blues pattern file always
// starts from "CMPs".
void ApplyMeterAndBluesRules(const CStyleParams& style, CKnowledgeBase& base) {
  if (style.meter == static_cast<int32_t>(Meter::ThreeFour)) {
    SetName(base.timeChartFile, kb::kTimeChart3);
    SetName(base.cadenceTimeChartFile, kb::kCadenceTime3);
  } else if (style.meter == static_cast<int32_t>(Meter::SevenEight)) {
    SetName(base.timeChartFile, kb::kTimeChart7);
    SetName(base.cadenceTimeChartFile, kb::kCadenceTime7);
  }
  if (FieldText(style.patternFile) == kb::kPatternBlues) SetName(base.homeChordCode, "CMPs");
}

// Reads at most 16384 bytes and ends the text with a NUL. False when it cannot be opened.
bool ReadText(const std::string& path, char (&text)[kKnowledgeTextBytes + 1]) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                          &std::fclose);
  if (!file) return false;
  size_t count = std::fread(text, 1, kKnowledgeTextBytes, file.get());
  text[count] = '\0';
  return true;
}

}  // namespace

void SetUpMajorKnowledgeBase(CStyleParams& style, CKnowledgeBase& base) {
  style.mode = static_cast<int32_t>(KeyMode::Major);
  SetName(base.homeChordCode, style.kbVariant == kBlueVariant ? "CMPs" : "CMPS");
  SetName(base.timeChartFile, kb::kTimeChart);
  SetName(base.cadenceTimeChartFile, kb::kCadenceTime);
  ApplyMeterAndBluesRules(style, base);
}

void SetUpMinorKnowledgeBase(CStyleParams& style, CKnowledgeBase& base) {
  if (style.kbVariant == kBlueVariant) {
    SetName(base.timeChartFile, kb::kTimeChart);
    SetName(base.cadenceTimeChartFile, kb::kCadenceTime);
    style.mode = static_cast<int32_t>(KeyMode::Major);
    SetName(base.homeChordCode, "CMPs");
  } else {
    SetName(base.homeChordCode, "AmPs");
    SetName(base.timeChartFile, kb::kTimeChartMinor);
    SetName(base.cadenceTimeChartFile, kb::kCadenceTimeMinor);
    style.mode = static_cast<int32_t>(KeyMode::Minor);
  }
  ApplyMeterAndBluesRules(style, base);
}

void SetUpMajorKnowledgeBase() { SetUpMajorKnowledgeBase(CurrentStyle(), EngineKnowledgeBase()); }
void SetUpMinorKnowledgeBase() { SetUpMinorKnowledgeBase(CurrentStyle(), EngineKnowledgeBase()); }

std::string KnowledgeFilePath(std::string_view folder, std::string_view name, bool styleName) {
  if (styleName && !name.empty() && name.front() == '/') return std::string(name);
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

KnowledgeLoad LoadKnowledgeBases(const CStyleParams& style, CKnowledgeBase& base,
                                 std::string_view folder) {
  const std::string patternPath = KnowledgeFilePath(folder, FieldText(style.patternFile), true);
  if (!ReadText(patternPath, base.patternText)) {
    ReportEngineError(zoac::kPatternFile);
    ShowMessage(patternPath + kPatternNotFoundText);
    return KnowledgeLoad::PatternMissing;
  }

  struct Later {
    std::string path;
    char (*text)[kKnowledgeTextBytes + 1];
    uint32_t code;
  };
  const Later later[] = {
      {KnowledgeFilePath(folder, FieldText(style.cadenceFile), true), &base.cadenceText,
       zoac::kCadenceFile},
      {KnowledgeFilePath(folder, FieldText(base.timeChartFile), false), &base.timeChartText,
       zoac::kTimeChartFile},
      {KnowledgeFilePath(folder, FieldText(base.cadenceTimeChartFile), false),
       &base.cadenceTimeChartText, zoac::kCadenceTimeChartFile},
  };
  for (const Later& file : later) {
    if (!ReadText(file.path, *file.text)) {
      // No part of the system reads the texts; an empty one keeps a stale file of another
      // style from standing in for the missing one.
      (*file.text)[0] = '\0';
      ReportEngineError(file.code);
    }
  }
  return KnowledgeLoad::Loaded;
}

}  // namespace vmp
