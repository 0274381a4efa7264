// The karaoke screen's words of a Play run, with the furigana of the syllables written in
// kanji: the readings the singer uses, from the user's kanji dictionary ("kanji.csv" of the
// program folder), then the reading engine, as the singing converter reads the syllables
// before it sings them.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vmp {

class CKaraokeLyrics;
class CSongData;
class CXfKaraokeFile;

// For every lyric meta of `karaoke`, in order: the reading (hiragana, Shift-JIS) of a
// syllable that holds kanji and no reading in brackets, else empty. `karaoke` is left as it
// is. Without the reading engine the kanji the dictionary does not read get no reading;
// nothing is shown (the singing says why itself).
std::vector<std::string> LyricReadings(const CXfKaraokeFile& karaoke, const std::string& programFolder);

// The words of the karaoke file at `karaokePath`, arranged from `song` (the run's working
// song, "Skip" beats and all), with the readings above their kanji. Any thread; none when
// the file cannot be read.
std::unique_ptr<CKaraokeLyrics> KaraokeScreenWords(const CSongData& song, const std::string& karaokePath,
                                                   const std::string& programFolder);

}  // namespace vmp
