// The lines of a song's words: where the lyric breaks into lines and paragraphs as the song
// itself breaks it, for every display of the words (the karaoke screen, the terminal's
// karaoke lines, the `.kar` file's "/" and "\" marks).
//
// A syllable is sung from its note through the held notes after it and through the notes
// without a syllable that carry it on (a melisma, as CMelodyRoles tells them from an
// instrumental fill), up to a rest, an instrumental note or the next syllable. A line ends where the voice rests for a beat or more, and after a phrase's
// long last note (the next syllable three beats or more later); a silence of two bars or
// more starts a paragraph. A line that would still be too long for one display line is cut
// where the melody lingers most, nearest its middle. No line ever breaks inside a word of
// Latin letters (a word ends with a blank, or where Japanese text begins).
//
// Texts are Shift-JIS. Pure functions of the song; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vmp {

class CSongData;

enum class LyricBreak : uint8_t { None, Line, Paragraph };

struct LyricSyllable {
  int cell = 0;           // the melody cell and sub-slot that carry it
  int slot = 0;
  int64_t tick = 0;       // where it starts, at ticksPerBeat ticks to a beat of the song
  int64_t sungTicks = 0;  // how long the voice holds it (at least its own sub-slot)
  std::string text;       // as written, reading brackets included ("漢[かん]")
  LyricBreak start = LyricBreak::None;  // the first syllable starts a paragraph
};

// Display lines hold at most this many bytes of shown text (16 full-width characters)
// unless no allowed break lies inside them.
inline constexpr size_t kLyricLineBytes = 32;

// The song's syllables in the order the karaoke timing lists them (every sub-slot with a
// non-empty syllable, in time order) with their breaks. Every beat counts as the song has
// it: remove the "Skip" beats first where the karaoke file leaves them out. `ticksPerBeat`
// is a multiple of 12 (sixteenths and triplet eighths fall on whole ticks).
std::vector<LyricSyllable> LyricLines(const CSongData& song, int ticksPerBeat);

// A piece of a syllable as shown: `base` as written, with `reading` (kana) above it when the
// song gives one in brackets ("漢[かん]"); empty otherwise.
struct RubyPart {
  std::string base;
  std::string reading;
  bool operator==(const RubyPart&) const = default;
};
// "春[はる]の" -> {"春", "はる"}, {"の", ""}. The character before "[" takes the reading.
std::vector<RubyPart> SplitReadings(std::string_view sjis);
// The words as shown: the reading brackets left out ("漢[かん]" -> "漢").
std::string WithoutReadings(std::string_view sjis);

}  // namespace vmp
