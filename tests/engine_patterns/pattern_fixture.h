// Small chord sequences for the pattern-part tests: chords are built directly (no random
// octave draws), the generator runs on a fresh part track, and the test reads the notes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/pattern_parts.h"
#include "midi/midi_track.h"
#include "tests/engine/engine_fixture.h"

namespace vmp::test {

// A chord of the code with root in 60..71, the third and fifth straight above, the top
// tone at root + interval (an octave lower when above 83); bass root - 24.
inline CChordRecord MakeChord(const char* code, int length) {
  CChordRecord r;
  r.root = static_cast<uint8_t>(60 + RootSemitone(code[0]));
  const int root = r.root;
  r.third = static_cast<uint8_t>(root + (code[1] == 'm' ? 3 : code[1] == '4' ? 5 : 4));
  r.fifth = static_cast<uint8_t>(root + (code[2] == 'A' ? 8 : code[2] == 'd' ? 6 : 7));
  int top = 0;
  switch (code[3]) {
    case '6':
      top = 9;
      break;
    case '9':
      top = 14;
      break;
    case 'S':
      top = 11;
      break;
    case 's':
      top = 10;
      break;
    case 'o':
      top = 12;
      break;
    default:
      top = -1;
      break;
  }
  r.seventh = top < 0 ? 0 : static_cast<uint8_t>(root + top > 83 ? root + top - 12 : root + top);
  r.bass = static_cast<uint8_t>(root - 24);
  r.duration = length;
  for (int k = 0; k < 4; ++k) r.chordCode[k] = code[k];
  return r;
}

struct PatternFixture : ::testing::Test {
  PatternFixture() {
    SetEngineReportPause(std::chrono::milliseconds(0));
    PlainStyle(engine.Style());
    engine.SetKnowledgeFolder(SourcePath("data"));
    engine.LoadKnowledge();
    engine.Style().partProgram[2] = 33;  // the bass is on
    engine.Style().partProgram[3] = 0;
    engine.Style().partProgram[7] = 0;
    engine.Random().Seed(1);
  }

  void SetChords(const std::vector<CChordRecord>& chords) {
    ComposeInformation& info = engine.Info();
    info.chords = chords;
    info.chordCount = static_cast<int>(chords.size());
    info.drumSections.Clear();
    for (size_t i = 0; i < chords.size(); ++i) {
      PartItem label;
      label.kind = ItemKind::SectionLabel;
      label.length = chords[i].duration;
      const size_t row = i / 4;
      const bool last = i % 4 == 3 || i + 1 == chords.size();
      label.label[0] = static_cast<char>('A' + row);
      label.label[1] = last ? 'E' : 'X';
      label.label[2] = label.label[3] = 'X';
      info.drumSections.Append(label);
    }
  }

  // Runs the generator and returns every note of the channel, the silent ones included.
  std::vector<NoteAt> RunAll(int type, int activity, int channel = 3) {
    track = std::make_unique<CMidiTrack>(TrackForm::Note, kTrackBytes);
    if (program >= 0) track->AddBankMsbProgram(channel, 0, program);
    engine.AddPartNote(*track, channel, 0, 0, 0, 0);
    GeneratePatternPart(engine, *track, channel, type, activity, melody);
    return NotesOf(*track);
  }
  // The sounding notes only.
  std::vector<NoteAt> Run(int type, int activity, int channel = 3) {
    std::vector<NoteAt> sounding;
    for (const NoteAt& n : RunAll(type, activity, channel)) {
      if (n.velocity > 0) sounding.push_back(n);
    }
    return sounding;
  }

  CArrangementEngine engine;
  CPartList melody;
  int program = -1;  // a program change ahead of the part (none when negative)
  std::unique_ptr<CMidiTrack> track;
  ScopedRecordingSink sink;
};

}  // namespace vmp::test
