// The arrangement run: the engine-facing steps of one Play or Export run (style copy,
// meter, lyric removal, song input, run settings, doubling, key, interlude part, the
// engine), written once so that the window's worker thread and the command line share them.
//
// Synchronous: the caller chooses the thread (the window starts a worker; the command line
// and tests call it directly). The engine is process-wide and not re-entrant, so only one
// run may work at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "styles/catalogue.h"

namespace vmp {

class CSongData;
class CArrangementEngine;

inline constexpr int kNoInterludeProgram = 128;     // interlude entry "なし"
inline constexpr uint32_t kPhoneFileSizeLimit = 90000;
inline constexpr const char* kPhoneFileSizeWarning =
    "ファイルサイズが大きいため、携帯電話では使用できない可能性があります。\n\r"
    "携帯電話で使用する場合は、秒数を短くしてファイルサイズを小さくすることをお勧めします。";

// The parameter block of one run, kept by the window so that it outlives the thread start.
struct ArrangeRequest {
  std::string outputPath;
  CSongData* song = nullptr;  // the working song (the bar-range copy); the run may change it
  int completionMessage = 0;
  int interludeProgram = kNoInterludeProgram;  // 0..127, or 128 for none
};

// The window's choices that a run reads.
struct ArrangeChoices {
  int genre = 0;
  int styleSlot = 1;
  // Guide-melody list index: 0..127 instruments, then singers, then "なし" (the last).
  int guideIndex = 0;
  int guideEntryCount = 129;
  int tempoBpm = 120;
  int mainProgram = -1;  // programs of channels 3 and 7; -1 keeps the style's
  int subProgram = -1;
  std::optional<uint32_t> seed;  // the generator is seeded from the clock without one
  // The store preview's run: its guide-melody list holds the 128 instruments only, so the
  // lyric notes stay and the melody always doubles; channel 15 takes the interlude program
  // as chosen (128 for "なし", with its volume 0); no file-size warning.
  bool preview = false;

  bool GuideIsNone() const { return !preview && guideIndex == guideEntryCount - 1; }
};

// Where the parts that other subsystems add plug in; every hook may be empty.
struct ArrangeHooks {
  // Steps 1 and 13: the window's activity timer (12, 200 ms) on, then off.
  std::function<void(bool on)> runTimer;
  // Step 2: build the lyric timeline from the working song (Play runs with lyrics shown).
  std::function<void(CSongData&)> buildLyricTimeline;
  // Activity indicator state: 1 while the engine works, 2 while the karaoke file is built.
  std::function<void(int)> setActivity;
  // Called by the engine between steps.
  void (*progress)() = nullptr;
  // Step 12: write the karaoke file to the output path from the engine's file, handed over
  // in memory (the engine then writes no file of its own), given the current style's
  // subdivision. Empty: the engine's file is the result. BuildKaraokeStep is the program's.
  std::function<void(const CSongData&, std::span<const uint8_t> arranged, const std::string& path,
                     int subdivision)>
      buildKaraokeFile;
  // Step 15: the run has ended.
  std::function<void(int completionMessage)> completed;
};

// The program's step 12: BuildKaraokeFile of the arranged file.
void BuildKaraokeStep(const CSongData& song, std::span<const uint8_t> arranged,
                      const std::string& path, int subdivision);

// Runs the arrangement on `engine` (the program's engine by default) with the style from
// `catalogue`. A style outside the catalogue uses slot 1 of genre 0. Returns the seed used.
uint32_t RunArrangement(ArrangeRequest& request, const ArrangeChoices& choices,
                        const ArrangeHooks& hooks, CArrangementEngine& engine,
                        const StyleCatalogue& catalogue);
uint32_t RunArrangement(ArrangeRequest& request, const ArrangeChoices& choices,
                        const ArrangeHooks& hooks = {});

// Starts RunArrangement on the program's engine on a thread of its own; the request must
// stay alive until the run has ended (its `completed` hook). The run cannot be cancelled;
// the caller joins the thread when it must wait for the end (shutdown).
std::thread StartArrangementThread(ArrangeRequest& request, ArrangeChoices choices,
                                   ArrangeHooks hooks);

}  // namespace vmp
