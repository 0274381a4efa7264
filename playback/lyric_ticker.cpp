#include "playback/lyric_ticker.h"

#include "platform/sjis.h"
#include "playback/lyric_timeline.h"

namespace vmp {

void CLyricTicker::Append(std::string_view sjisText) {
  std::string joined = text_;
  joined.append(sjisText);
  size_t start = 0;
  while (joined.size() - start > kMaxBytes) {
    const bool lead = IsSjisLeadByte(static_cast<unsigned char>(joined[start]));
    start += lead && start + 1 < joined.size() ? 2 : 1;
  }
  text_ = joined.substr(start);
}

void CLyricTicker::ResetToCredits(std::string_view title, std::string_view composer,
                                  std::string_view lyricist) {
  static const std::string kComposer = Utf8ToSjis("   作曲 : ");
  static const std::string kLyricist = Utf8ToSjis("  作詞 : ");
  text_.assign(kMaxBytes, ' ');
  std::string line(title);
  line += kComposer;
  line += composer;
  line += kLyricist;
  line += lyricist;
  line += "  ";
  if (line.size() < kMaxBytes) line.resize(kMaxBytes, ' ');
  Append(line);
  syllableIndex_ = 0;
}

bool CLyricTicker::AppendDue(const CVmKaraoke& timeline, int tick) {
  const int due = timeline.FindIndex(syllableIndex_, tick);
  if (due <= syllableIndex_) return false;
  std::string text;
  for (int i = syllableIndex_; i < due; ++i) text += timeline.At(i).text;
  Append(text);
  syllableIndex_ = due;
  return true;
}

bool CLyricTickFilter::Accept(int tick, const CMidiEvent* event) {
  if (tick <= 0) {
    lastTick_ = 0;
    return false;
  }
  if (!event || event->channel != 0 ||
      (event->kind != EventKind::NoteOn && event->kind != EventKind::NoteOff)) {
    return false;
  }
  if (tick == lastTick_) return false;
  lastTick_ = tick;
  return true;
}

}  // namespace vmp
