#include "playback/lyric_timeline.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "midi/midi_track.h"
#include "platform/sjis.h"
#include "song/song_data.h"

namespace vmp {

bool CVmKaraoke::Add(int tick, const char* text, int bytes) {
  if (entryCount >= kMaxEntries) return false;
  Entry& e = entries[size_t(entryCount++)];
  e.tick = tick;
  std::memset(e.text, 0, sizeof e.text);
  std::memcpy(e.text, text, size_t(bytes));
  return true;
}

bool CVmKaraoke::Build(CSongData& song, int halfBeatTicks) {
  bool complete = true;
  const int beats = song.BeatCount();
  for (int beat = 0; beat < beats; ++beat) {
    for (int half = 0; half < 2; ++half) {
      const int h = 2 * beat + half;
      if (h >= CSongData::kMaxCells) break;
      const MelodyCell& cell = song.melodyCells[size_t(h)];
      for (int k = 0; k < 3; ++k) {
        if (cell.notes[k] < 0) continue;
        const std::string text = song.SyllableText(h, k);
        for (size_t pos = 0; pos < text.size();) {
          const int size =
              IsSjisLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size() ? 2 : 1;
          if (!Add(h * halfBeatTicks, text.data() + pos, size)) complete = false;
          pos += size_t(size);
        }
      }
    }
  }
  return complete;
}

bool CVmKaraoke::BuildFromLyricTrack(const CMidiTrack& lyrics, int division) {
  if (division <= 0) return false;
  bool complete = true;
  int64_t time = 0;
  for (int i = 0; i < lyrics.EventCount(); ++i) {
    const CMidiEvent& e = *lyrics.EventAt(i);
    time += std::max(e.delta, 0);
    if (!e.IsMeta(meta::kLyric)) continue;
    const std::string_view text = e.PayloadText();
    const auto tick = static_cast<int>(std::min<int64_t>(time * 96 / division, INT32_MAX));
    for (size_t pos = 0; pos < text.size();) {
      const int size =
          IsSjisLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size() ? 2 : 1;
      if (!Add(tick, text.data() + pos, size)) complete = false;
      pos += size_t(size);
    }
  }
  return complete;
}

int CVmKaraoke::FindIndex(int from, int tick) const {
  int i = std::clamp(from, 0, int(entryCount));
  while (i < entryCount && entries[size_t(i)].tick <= tick) ++i;
  return i;
}

}  // namespace vmp
