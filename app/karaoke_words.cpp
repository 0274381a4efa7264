#include "app/karaoke_words.h"

#include <algorithm>
#include <memory>

#include "common/services.h"
#include "midi/karaoke_file.h"
#include "platform/folders.h"
#include "platform/sjis.h"
#include "playback/karaoke_lines.h"
#include "song/lyric_lines.h"
#include "song/song_data.h"
#include "voice/ime_language.h"
#include "voice/lyric_reading.h"

namespace vmp {
namespace {

// Kanji (and the repeat mark 々) in Shift-JIS: lead bytes 0x88..0x9F and 0xE0..0xEA.
bool HasKanji(const std::string& sjis) {
  for (size_t i = 0; i < sjis.size();) {
    const auto lead = static_cast<unsigned char>(sjis[i]);
    if (IsSjisLeadByte(lead) && i + 1 < sjis.size()) {
      const auto trail = static_cast<unsigned char>(sjis[i + 1]);
      if ((lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA) || (lead == 0x81 && trail == 0x58)) {
        return true;
      }
      i += 2;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> LyricReadings(const CMidiTrack& notes, int division, const std::vector<TimedSyllable>& syllables,
                                       const std::string& programFolder) {
  std::vector<std::string> readings(syllables.size());
  bool any = false;
  for (const TimedSyllable& s : syllables) any |= HasKanji(s.text) && s.text.find('[') == std::string::npos;
  if (!any || notes.Form() != TrackForm::Note) return readings;
  // A copy to read on: the syllables at their ticks over the file's notes.
  auto lyrics = std::make_unique<CMidiTrack>(TrackForm::Raw, kTrackCapacity);
  int64_t last = 0;
  for (const TimedSyllable& s : syllables) {
    const int64_t tick = std::max(s.tick, last);
    if (lyrics->AddMeta(static_cast<int>(tick - last), meta::kLyric, s.text.empty() ? std::string(1, '\0') : s.text) < 0) {
      return readings;
    }
    last = tick;
  }
  lyrics->AddEndOfTrack(0);
  CXfKaraokeFile copy(notes, std::move(lyrics), division);
  RemoveCharacters(copy, ' ', Utf8ToSjis("　"));
  if (CanOpen(JoinPath(programFolder, kKanjiDictionaryName))) ApplyKanjiDictionary(copy, 0, programFolder);
  CImeLanguage engine;
  const bool engineOpen = engine.Open();
  size_t index = 0;
  const CMidiTrack& read = *copy.LyricTrack();
  for (int i = 0; i < read.EventCount() && index < syllables.size(); ++i) {
    const CMidiEvent& e = *read.EventAt(i);
    if (!e.IsMeta(meta::kLyric)) continue;
    const std::string& written = syllables[index].text;
    if (HasKanji(written) && written.find('[') == std::string::npos) {
      std::string reading = LyricText(e);
      if (HasKanji(reading)) reading = engineOpen ? engine.GetReading(reading) : std::string();
      if (!HasKanji(reading)) readings[index] = reading;
    }
    ++index;
  }
  return readings;
}

std::unique_ptr<CKaraokeLyrics> KaraokeScreenWords(const CSongData& song, const std::string& karaokePath,
                                                   const std::string& programFolder) {
  int status = 0;
  CXfKaraokeFile karaoke(karaokePath, 0, &status);
  if (status != 1) return nullptr;
  // The karaoke file leaves the "Skip" beats out.
  auto timed = std::make_unique<CSongData>(song);
  timed->RemoveSkipBeats();
  auto words = std::make_unique<CKaraokeLyrics>();
  words->Build(*timed, karaoke.LyricTrack(), karaoke.Division());
  if (!karaoke.Track()) return words;
  // The syllables at the karaoke file's lyric ticks where it has them all, else on the grid
  // (with "なし" as guide melody the file has no lyrics: the user sings them).
  std::vector<TimedSyllable> syllables;
  for (const LyricSyllable& s : LyricLines(*timed, karaoke.Division())) syllables.push_back({s.tick, s.text});
  const std::vector<int64_t> metaTicks =
      karaoke.LyricTrack() ? karaoke.LyricTrack()->MetaTicks(meta::kLyric) : std::vector<int64_t>();
  if (metaTicks.size() == syllables.size()) {
    for (size_t i = 0; i < syllables.size(); ++i) syllables[i].tick = metaTicks[i];
  }
  const std::vector<std::string> readings = LyricReadings(*karaoke.Track(), karaoke.Division(), syllables, programFolder);
  for (size_t i = 0; i < readings.size() && i < words->Syllables().size(); ++i) {
    words->SetReading(int(i), readings[i]);
  }
  return words;
}

}  // namespace vmp
