#include "app/karaoke_words.h"

#include <algorithm>
#include <memory>

#include "common/services.h"
#include "midi/karaoke_file.h"
#include "platform/folders.h"
#include "platform/sjis.h"
#include "playback/karaoke_lines.h"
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

std::vector<std::string> LyricReadings(const CXfKaraokeFile& karaoke, const std::string& programFolder) {
  std::vector<std::string> readings;
  const CMidiTrack* lyrics = karaoke.LyricTrack();
  if (!lyrics || !karaoke.Track()) return readings;
  // A copy to read on: the syllables alone (in order), over the file's notes.
  auto syllables = std::make_unique<CMidiTrack>(TrackForm::Raw, std::max(lyrics->Capacity(), kTrackCapacity));
  std::vector<std::string> written;
  int delta = 0;
  for (int i = 0; i < lyrics->EventCount(); ++i) {
    const CMidiEvent& e = *lyrics->EventAt(i);
    delta += e.delta;
    if (!e.IsMeta(meta::kLyric)) continue;
    written.push_back(LyricText(e));
    if (syllables->AddMeta(delta, meta::kLyric, written.back()) < 0) return {};
    delta = 0;
  }
  syllables->AddEndOfTrack(0);
  readings.resize(written.size());
  bool any = false;
  for (const std::string& text : written) any |= HasKanji(text) && text.find('[') == std::string::npos;
  if (!any) return readings;

  CXfKaraokeFile copy(*karaoke.Track(), std::move(syllables), karaoke.Division());
  RemoveCharacters(copy, ' ', Utf8ToSjis("　"));
  const std::string dictionary = JoinPath(programFolder, kKanjiDictionaryName);
  if (CanOpen(dictionary)) ApplyKanjiDictionary(copy, 0, programFolder);
  CImeLanguage engine;
  const bool engineOpen = engine.Open();
  int index = 0;
  const CMidiTrack& read = *copy.LyricTrack();
  for (int i = 0; i < read.EventCount() && size_t(index) < written.size(); ++i) {
    const CMidiEvent& e = *read.EventAt(i);
    if (!e.IsMeta(meta::kLyric)) continue;
    const std::string& original = written[size_t(index)];
    if (HasKanji(original) && original.find('[') == std::string::npos) {
      std::string reading = LyricText(e);
      if (HasKanji(reading)) reading = engineOpen ? engine.GetReading(reading) : std::string();
      if (!HasKanji(reading)) readings[size_t(index)] = reading;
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
  const std::vector<std::string> readings = LyricReadings(karaoke, programFolder);
  if (readings.size() == words->Syllables().size()) {
    for (size_t i = 0; i < readings.size(); ++i) words->SetReading(int(i), readings[i]);
  }
  return words;
}

}  // namespace vmp
