// An engine with a plain style whose chords and drum sections a test sets directly, and a
// part track to generate into.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "midi/midi_track.h"
#include "platform/message_sink.h"
#include "styles/catalogue.h"
#include "styles/zoac.h"
#include "tests/support/style_fixtures.h"

namespace vmp::test {

// A chord of the song: its name and its length in ticks; `bassDigits` for a slash chord.
struct ChordSpec {
  const char* name;
  int ticks;
  const char* bassDigits = "";
};

// Notes of a note-form track as (tick, note, velocity, duration); silent notes left out.
struct NoteAt {
  int64_t tick;
  int note;
  int velocity;
  int duration;
  bool operator==(const NoteAt&) const = default;
};

inline std::vector<NoteAt> SoundingNotes(const CMidiTrack& track, int channel = -1) {
  std::vector<NoteAt> notes;
  int64_t tick = 0;
  for (int i = 0; i < track.EventCount(); ++i) {
    const CMidiEvent& e = track.Event(i);
    tick += e.delta;
    if (e.kind != EventKind::NoteWithDuration || e.velocity == 0) continue;
    if (channel >= 0 && e.channel != channel) continue;
    notes.push_back({tick, e.data1, e.velocity, e.duration});
  }
  return notes;
}

inline void PlainStyle(CStyleParams& s) {
  std::memset(&s, 0, sizeof s);
  for (int ch = 0; ch < 16; ++ch) {
    s.partProgram[ch] = kPartOff;
    s.partMix[ch][0] = 100;
    for (int b = 1; b <= 8; ++b) s.partMix[ch][b] = 64;
  }
  s.partProgram[1] = 0;
  s.partProgram[2] = 33;
  s.partProgram[kDrumChannel] = 0;
  s.partProgram[15] = 0;
  s.tempoMicros = 500000;
  s.mode = 1;
  s.scaleType = 1;
  s.feel = 1;
  for (int ch = 0; ch < 12; ++ch) s.partActivity[ch] = 100;
}

struct BassDrumFixture {
  BassDrumFixture() {
    SetEngineReportPause(std::chrono::milliseconds(0));
    PlainStyle(engine.Style());
    engine.Random().Seed(1);
  }

  // The chords, and drum sections in rows of four (the last of a row labelled 'E').
  void SetChords(const std::vector<ChordSpec>& specs) {
    ComposeInformation& info = engine.Info();
    info.chords.clear();
    info.drumSections.Clear();
    for (size_t i = 0; i < specs.size(); ++i) {
      const ChordSpec& chord = specs[i];
      ChordSegment segment{};
      segment[0] = static_cast<uint8_t>(chord.ticks >> 8);
      segment[1] = static_cast<uint8_t>(chord.ticks & 0xFF);
      const std::array<char, 4> code = ChordCodeOf(chord.name);
      std::memcpy(segment.data() + 2, code.data(), 4);
      info.chords.push_back(engine.MakeChordRecord(segment, chord.bassDigits));
      PartItem label;
      label.kind = ItemKind::SectionLabel;
      label.length = chord.ticks;
      const size_t row = i / 4;
      const bool rowEnd = i % 4 == 3 || i + 1 == specs.size();
      std::memcpy(label.label, "AXXX", 4);
      label.label[0] = static_cast<char>('A' + row);
      label.label[1] = rowEnd ? 'E' : 'X';
      info.drumSections.Append(label);
    }
    info.chordCount = static_cast<int>(specs.size());
  }
  // Same chord name and length, n times.
  void SetChords(const char* name, int ticks, int n) {
    SetChords(std::vector<ChordSpec>(static_cast<size_t>(n), ChordSpec{name, ticks}));
  }

  int64_t SongTicks() {
    int64_t total = 0;
    for (const CChordRecord& r : engine.Info().chords) total += r.duration;
    return total;
  }
  const CChordRecord& Chord(int i) { return engine.Info().chords[static_cast<size_t>(i)]; }

  std::unique_ptr<CMidiTrack> NewTrack(int channel) {
    auto track = std::make_unique<CMidiTrack>(TrackForm::Note, kTrackBytes);
    engine.AddPartNote(*track, channel, 0, 0, 0, 0);
    return track;
  }

  CArrangementEngine engine;
  ScopedRecordingSink sink;
};

// The style catalogue, built once for the tests that read the styles' grids.
inline const StyleCatalogue& TestCatalogue() { return BuiltCatalogue<1>(); }

}  // namespace vmp::test
