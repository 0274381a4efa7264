// Small songs for the song tests, written with the authoring tool's text reader and writer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "song/song_data.h"
#include "tests/support/test_support.h"
#include "tools/mwdmake/mwd_writer.h"
#include "tools/mwdmake/song_text.h"

namespace vmp::test {

// Two 4/4 bars: a header with every field, chords with a second chord, notes of every kind
// (quarter, eighths, sixteenths, a tie, a rest, triplets) and syllables.
inline constexpr const char* kFixtureText = R"(# two bars of everything
title: テスト
composer: さっか
lyricist: さくし
genre: 3
style: 5
tempo: 100
key: G
time: 4/4
program: 10
interlude: 20
main: 30
sub: 40
format: 1
text: メモ
[G . C D7,G] G4/4 あ A4/8 い B4 う C5/16 え D5 -/8 r/4
[Em7 . Am7 D7] E5/8t か D5 C5 B4/4 き -/2
)";

inline std::unique_ptr<CSongData> SongFromText(const std::string& text) {
  auto song = std::make_unique<CSongData>();
  std::optional<SongLayout> layout;
  SongTextError error;
  EXPECT_TRUE(ParseSongText(text, *song, layout, error)) << error.ToString();
  return song;
}

inline std::unique_ptr<CSongData> FixtureSong() { return SongFromText(kFixtureText); }

struct ReadBack {
  std::unique_ptr<CSongData> song;
  int bars, beatsPerBar, keyIndex, denominator;
};

// Reads a file with the given in-out values.
inline ReadBack ReadSongFile(const std::string& path, int bars = 4, int beatsPerBar = 4,
                             int keyIndex = 0, int denominator = 0) {
  ReadBack r{nullptr, bars, beatsPerBar, keyIndex, denominator};
  r.song = std::make_unique<CSongData>(path, r.bars, r.beatsPerBar, r.keyIndex, &r.denominator);
  return r;
}

inline std::string WriteSongFile(const TempFolder& folder, const std::string& name,
                                 const CSongData& song, SongLayout layout) {
  const std::string path = folder.File(name);
  WriteBytes(path, WriteSongImage(song, layout));
  return path;
}

// Little-endian patches of a file image (for faults the writer would not produce).
inline void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + size_t(i)) = uint8_t(value >> (8 * i));
}
inline void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes.at(at) = uint8_t(value);
  bytes.at(at + 1) = uint8_t(value >> 8);
}

}  // namespace vmp::test
