// Standard karaoke files (`.kar`): a format-1 Standard MIDI File that common karaoke
// players read. The arrangement is split by channel (tempo and other metas on track 0,
// which also carries the "@KMIDI KARAOKE FILE" mark); a "Words" track holds the "@"
// header lines (version, information, language, title and credits) and the lyric
// syllables as text events at their ticks, a syllable that starts a paragraph prefixed
// with "\" and one that starts a line with "/". Texts are Shift-JIS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vmp {

class CSongData;
class CXfKaraokeFile;

// One lyric text event of the "Words" track.
struct KarText {
  int64_t tick = 0;
  std::string text;  // Shift-JIS, with its "\" or "/" prefix
};

// The song's syllables (those the karaoke timing gives, in its order) with the song's own
// line and paragraph breaks (LyricLines): a syllable that starts a paragraph is marked "\",
// one that starts a line "/". `ticks` are the syllables' ticks in order; reading brackets
// ("漢[かん]") are left out so the words read as written. Syllables beyond `ticks` are
// dropped.
std::vector<KarText> KarLyrics(const CSongData& song, const std::vector<int64_t>& ticks);

// Writes `karaoke` (an arranged song with its lyric track, 480 ticks a quarter) as a
// `.kar` file, the line breaks taken from `song` (the working song the lyrics were timed
// from, its "Skip" beats removed). False, with `error`, when it cannot be written.
bool WriteKarFile(const CXfKaraokeFile& karaoke, CSongData& song, const std::string& path,
                  std::string& error);

// Reads the karaoke file the arrangement wrote at `karaokePath` and writes it as a `.kar`
// file at `path` (which may be the same path).
bool ConvertToKarFile(const std::string& karaokePath, CSongData& song, const std::string& path,
                      std::string& error);

}  // namespace vmp
