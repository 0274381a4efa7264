// The scrolling lyric line shared by the window and the terminal player: pure text logic,
// no drawing. The text is Shift-JIS and never exceeds 108 bytes; appending drops whole
// characters from its start (a double-byte character is never split).
//
// Not thread-safe: the thread that shows the line owns it. The playback thread reaches it
// only through CLyricTickFilter's ticks, handed over by the caller's queue.
#pragma once

#include <string>
#include <string_view>

#include "midi/midi_event.h"

namespace vmp {

class CVmKaraoke;

class CLyricTicker {
 public:
  static constexpr size_t kMaxBytes = 108;

  // Forms ticker + text and, when longer than 108 bytes, skips characters from its start
  // until the rest fits.
  void Append(std::string_view sjisText);
  // The ticker becomes 108 spaces, then Append of the credits line: title, "   作曲 : ",
  // composer, "  作詞 : ", lyricist and two spaces, padded with spaces to 108 bytes.
  // The ticker syllable index returns to 0. Texts are Shift-JIS.
  void ResetToCredits(std::string_view title, std::string_view composer,
                      std::string_view lyricist);
  // The lyric tick t: appends every timeline character from the syllable index up to the
  // first one due after t, and moves the index there. True when the text changed.
  bool AppendDue(const CVmKaraoke& timeline, int tick);

  const std::string& Text() const { return text_; }
  int SyllableIndex() const { return syllableIndex_; }
  void SetSyllableIndex(int index) { syllableIndex_ = index; }

 private:
  std::string text_;
  int syllableIndex_ = 0;
};

// The lyric event callback's choice of ticks: note ons and offs of channel 0 whose tick
// differs from the last one passed on. A tick of 0 or less forgets the last tick.
class CLyricTickFilter {
 public:
  // Playback thread. True when the tick should be posted to the ticker.
  bool Accept(int tick, const CMidiEvent* event);

 private:
  int lastTick_ = 0;
};

}  // namespace vmp
