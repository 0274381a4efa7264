// The karaoke screen's words of a Play run, with the furigana of the syllables written in
// kanji: the readings the singer uses, from the user's kanji dictionary ("kanji.csv" of the
// program folder), then the reading engine, as the singing converter reads the syllables
// before it sings them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vmp {

class CKaraokeLyrics;
class CMidiTrack;
class CSongData;

struct TimedSyllable {
  int64_t tick = 0;  // at the division of the notes it is sung over
  std::string text;  // Shift-JIS, as written
};

// For every syllable, in order: the reading (hiragana, Shift-JIS) of one that holds kanji
// and no reading in brackets, else empty. `notes` is a note-form track with the sung notes
// on channel 0 (the dictionary's words are spread over them). Without the reading engine
// the kanji the dictionary does not read get no reading; nothing is shown (the singing says
// why itself).
std::vector<std::string> LyricReadings(const CMidiTrack& notes, int division, const std::vector<TimedSyllable>& syllables,
                                       const std::string& programFolder);

// The words of `song` (the run's working song as it was before the run, "Skip" beats and
// all) as the karaoke file at `karaokePath` times them, with the readings above their kanji.
// Any thread; none when the file cannot be read.
std::unique_ptr<CKaraokeLyrics> KaraokeScreenWords(const CSongData& song, const std::string& karaokePath,
                                                   const std::string& programFolder);

}  // namespace vmp
