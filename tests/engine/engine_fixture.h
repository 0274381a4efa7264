// Small songs and a plain style for the engine tests.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "midi/midi_track.h"
#include "styles/zoac.h"
#include "tests/support/test_support.h"

#include "song/song_data.h"

namespace vmp::test {

// A 4/4 song of C major chords and rests; cells and chords are set by the test.
inline std::unique_ptr<CSongData> RestSong(int bars, int beatsPerBar = 4) {
  auto song = std::make_unique<CSongData>();
  song->MakeEmpty(bars, beatsPerBar, 0, 4);
  for (int c = 0; c < bars * beatsPerBar * 2; ++c) {
    MelodyCell& cell = song->melodyCells[static_cast<size_t>(c)];
    std::memset(&cell, 0, sizeof cell);
    cell.notes[0] = -1;
    cell.notes[1] = -2;
    cell.notes[2] = -3;
  }
  for (int b = 0; b < bars * beatsPerBar; ++b) {
    BeatRecord& beat = song->chordTable[static_cast<size_t>(b)];
    std::memset(&beat, 0, sizeof beat);
    std::strcpy(beat.chord1, "C");
  }
  return song;
}

inline void SetCell(CSongData& song, int cell, int a, int b, int c, const char* lyric = "") {
  MelodyCell& m = song.melodyCells[static_cast<size_t>(cell)];
  m.notes[0] = a;
  m.notes[1] = b;
  m.notes[2] = c;
  std::memset(m.syllables, 0, sizeof m.syllables);
  std::strncpy(m.syllables[0], lyric, 7);
}

inline void SetChord(CSongData& song, int beat, const char* first, const char* second = "") {
  BeatRecord& r = song.chordTable[static_cast<size_t>(beat)];
  std::memset(&r, 0, sizeof r);
  std::strncpy(r.chord1, first, 7);
  std::strncpy(r.chord2, second, 7);
}

// A style with the melody and interlude only, plain mix, no ornaments.
inline void PlainStyle(CStyleParams& s) {
  std::memset(&s, 0, sizeof s);
  for (int ch = 0; ch < 16; ++ch) {
    s.partProgram[ch] = kPartOff;
    s.partMix[ch][0] = 100;
    for (int b = 1; b <= 8; ++b) s.partMix[ch][b] = 64;
  }
  s.partProgram[1] = 0;
  s.partProgram[15] = 0;
  s.targetBars = 40;
  s.tempoMicros = 500000;
  s.mode = 1;
  s.scaleType = 1;
  s.feel = 1;
  std::strcpy(s.patternFile, "PATTERN.DB");
  std::strcpy(s.cadenceFile, "RESOLUT.DB");
  for (int ch = 0; ch < 12; ++ch) s.partActivity[ch] = 100;
}

// An engine with the plain style, reading the knowledge bases of the data folder.
struct EngineFixture {
  EngineFixture() {
    SetEngineReportPause(std::chrono::milliseconds(0));
    PlainStyle(engine.Style());
    engine.SetKnowledgeFolder(SourcePath("data"));
    engine.Random().Seed(1);
  }
  // Runs the whole arrangement of the song and returns the tracks of the file.
  std::vector<std::unique_ptr<CMidiTrack>> Arrange(const CSongData& song) {
    engine.LoadSongIntoEngine(song, song.bars, song.beatsPerBar, kLongestSongNote);
    engine.ArrangeSong(folder.File("out.mid"), nullptr);
    return Tracks(engine.LastImage());
  }
  static std::vector<std::unique_ptr<CMidiTrack>> Tracks(const std::vector<uint8_t>& image) {
    std::vector<std::unique_ptr<CMidiTrack>> tracks;
    for (size_t at = 14; at + 8 <= image.size();) {
      auto track = std::make_unique<CMidiTrack>(image, static_cast<int>(at), 0);
      const size_t size = (size_t(image[at + 4]) << 24) | (size_t(image[at + 5]) << 16) |
                          (size_t(image[at + 6]) << 8) | image[at + 7];
      track->ToNoteForm();
      tracks.push_back(std::move(track));
      at += 8 + size;
    }
    return tracks;
  }
  CArrangementEngine engine;
  TempFolder folder;
};

// Notes of a note-form track as (tick, note, velocity, duration).
struct NoteAt {
  int64_t tick;
  int note;
  int velocity;
  int duration;
  bool operator==(const NoteAt&) const = default;
};
inline std::vector<NoteAt> NotesOf(const CMidiTrack& track) {
  std::vector<NoteAt> notes;
  int64_t tick = 0;
  for (int i = 0; i < track.EventCount(); ++i) {
    const CMidiEvent& e = track.Event(i);
    tick += e.delta;
    if (e.kind == EventKind::NoteWithDuration) notes.push_back({tick, e.data1, e.velocity, e.duration});
  }
  return notes;
}

}  // namespace vmp::test
