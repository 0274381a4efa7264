// CVmKaraoke: the lyric characters of a song with the playback tick at which each becomes
// due. Built once from the working song before a playback; during playback the tick of
// each melody note asks which characters are due (FindIndex).
//
// The table holds 1024 characters; the characters of a song with more lyrics are left out
// (Build says so), never stored beyond the table. Ticks are on the playback time base
// (96 ticks per quarter note; a half beat is the halfBeatTicks given to Build, 48).
// Texts are Shift-JIS. Not thread-safe: the window's thread owns it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vmp {

class CMidiTrack;
class CSongData;

class CVmKaraoke {
 public:
  static constexpr int kMaxEntries = 1024;
  static constexpr int kTextBytes = 32;

  struct Entry {
    int32_t tick;
    char text[kTextBytes];  // one character (one or two bytes), zero-terminated
  };

  CVmKaraoke() = default;
  virtual ~CVmKaraoke() = default;

  // Appends the song's lyric characters: for half-beat h (h = 2 * (bar * beatsPerBar +
  // beat) + half) and each sub-slot whose value is a note (0 or more) and whose text is not
  // empty, every character of the text gets tick h * halfBeatTicks. Every beat counts,
  // "Skip" beats included. False when characters had to be left out (table full).
  bool Build(CSongData& song, int halfBeatTicks);
  // Appends the characters of the lyric metas of a karaoke file's lyric track (raw form),
  // each at its meta's tick converted from `division` to 96 ticks per quarter note. False
  // when characters had to be left out.
  bool BuildFromLyricTrack(const CMidiTrack& lyrics, int division);
  // Starting at `from`, skips the entries whose tick is not greater than `tick` and returns
  // the index of the first entry due later (or entryCount).
  int FindIndex(int from, int tick) const;

  int EntryCount() const { return entryCount; }
  const Entry& At(int index) const { return entries[static_cast<std::size_t>(index)]; }

 private:
  bool Add(int tick, const char* text, int bytes);

  std::array<Entry, kMaxEntries> entries{};
  int32_t entryCount = 0;
};
static_assert(sizeof(CVmKaraoke::Entry) == 36);

}  // namespace vmp
