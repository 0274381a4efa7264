/*
 * Runs one arrangement of a song on the shared engine. It copies the chosen style into the engine,
 * seeds the generator, loads the song and parameters, sets the key and the interlude part,
 * arranges, then reports through whichever hooks are set. The hooks fire in this order: run timer
 * on, activity 1, lyric timeline, then after arranging activity 2, the karaoke step, run timer
 * off, and completion. StartArrangementThread holds the request by reference, so the request must
 * outlive the thread.
 */
#include "app/run/arrange_run.h"

#include <cstring>

#include "common/services.h"
#include "engine/engine.h"
#include "midi/karaoke_file.h"
#include "platform/message_sink.h"

#include "song/song_data.h"

namespace vmp {

uint32_t RunArrangement(ArrangeRequest& request, const ArrangeChoices& choices,
                        const ArrangeHooks& hooks, CArrangementEngine& engine,
                        const StyleCatalogue& catalogue) {
  CSongData& song = *request.song;
  if (hooks.runTimer) hooks.runTimer(true);
  if (hooks.setActivity) hooks.setActivity(1);
  if (hooks.buildLyricTimeline) hooks.buildLyricTimeline(song);

  // The chosen style becomes the engine's current style.
  const CStyleParams* record = catalogue.Find(choices.genre, choices.styleSlot);
  // A choice missing from the catalogue falls back to genre 0's first style slot.
  if (!record) record = &catalogue.At(0, kFirstStyleSlot);
  CStyleParams& style = engine.Style();
  // The copy is skipped when the record is the engine's own style, since memcpy onto itself would
  // overlap.
  if (&style != record) std::memcpy(&style, record, sizeof style);
  // This knowledge base setup is redone below from the song's key, which decides the final mode.
  if (style.mode == static_cast<int32_t>(KeyMode::Major)) {
    SetUpMajorKnowledgeBase(style, engine.KnowledgeBase());
  } else {
    SetUpMinorKnowledgeBase(style, engine.KnowledgeBase());
  }

  // The seed is returned so that a run can be repeated.
  uint32_t seed;
  if (choices.seed) {
    seed = *choices.seed;
    engine.Random().Seed(seed);
  } else {
    seed = engine.Random().SeedFromClock();
  }

  // Any bar length other than 4 beats, for example 3 or 6, becomes 3/4.
  style.meter = song.beatsPerBar != 4 ? static_cast<int32_t>(Meter::ThreeFour)
                                      : static_cast<int32_t>(Meter::FourFour);
  // This changes the request's song itself, not a copy.
  if (choices.GuideIsNone()) song.RemoveSungNotes();
  engine.LoadSongIntoEngine(song, song.bars, song.beatsPerBar, kLongestSongNote);
  engine.SetArrangeParameters(choices.guideIndex, choices.tempoBpm, choices.mainProgram,
                              choices.subProgram, 1, 0);
  if (choices.preview || (!choices.GuideIsNone() && choices.guideIndex < 128)) {
    style.partMix[1][kMixDoublingDelay] = 12;
  }

  const auto& keys = KeyTable();
  // A key index outside 0..kKeyCount-1 uses entry 0.
  const KeyInfo& key = keys[static_cast<size_t>(
      song.keyIndex >= 0 && song.keyIndex < kKeyCount ? song.keyIndex : 0)];
  if (key.mode == SongKeyMode::Minor) {
    SetUpMinorKnowledgeBase(style, engine.KnowledgeBase());
    // A tonic of 9 gives root 0, and a tonic of 11 gives root 2.
    style.keyRoot = (key.tonic + 3) % 12;
    style.mode = static_cast<int32_t>(KeyMode::Minor);
  } else {
    SetUpMajorKnowledgeBase(style, engine.KnowledgeBase());
    style.keyRoot = key.tonic;
    style.mode = static_cast<int32_t>(KeyMode::Major);
  }
  // Any scale type other than 7 becomes 1.
  if (style.scaleType != 7) style.scaleType = 1;

  // Part 15, the interlude, starts with part 1's mix.
  std::memcpy(style.partMix[15], style.partMix[1], sizeof style.partMix[1]);
  if (choices.preview) {
    style.partProgram[15] = request.interludeProgram;
    // "なし" is silent here too: the interlude part plays the song's instrumental notes.
    if (request.interludeProgram >= kNoInterludeProgram) style.partMix[15][kMixVolume] = 0;
  } else if (request.interludeProgram >= 0 && request.interludeProgram < 128) {
    style.partProgram[15] = request.interludeProgram;
  } else {
    // With no usable interlude program, the request records part 1's program and part 15 is muted.
    request.interludeProgram = style.partProgram[1];
    style.partProgram[15] = style.partProgram[1];
    style.partMix[15][kMixVolume] = 0;
  }

  // With a karaoke step the engine's file goes to it in memory and only its result is
  // written.
  engine.ArrangeSong(hooks.buildKaraokeFile ? std::string() : request.outputPath, hooks.progress);

  if (hooks.setActivity) hooks.setActivity(2);
  if (hooks.buildKaraokeFile) {
    hooks.buildKaraokeFile(song, engine.LastImage(), request.outputPath, style.subdivision);
  }
  if (hooks.runTimer) hooks.runTimer(false);
  // The size warning applies to non-preview output only.
  if (!choices.preview && FileSize(request.outputPath) > kPhoneFileSizeLimit) {
    ShowMessage(kPhoneFileSizeWarning);
  }
  if (hooks.completed) hooks.completed(request.completionMessage);
  return seed;
}

uint32_t RunArrangement(ArrangeRequest& request, const ArrangeChoices& choices,
                        const ArrangeHooks& hooks) {
  return RunArrangement(request, choices, hooks, Engine(), Catalogue());
}

void BuildKaraokeStep(const CSongData& song, std::span<const uint8_t> arranged,
                      const std::string& path, int subdivision) {
  BuildKaraokeFile(song, arranged, path, subdivision);
}

std::thread StartArrangementThread(ArrangeRequest& request, ArrangeChoices choices,
                                   ArrangeHooks hooks) {
  // The request is captured by reference and written by the run.
  return std::thread([&request, choices = std::move(choices), hooks = std::move(hooks)] {
    RunArrangement(request, choices, hooks);
  });
}

}  // namespace vmp
