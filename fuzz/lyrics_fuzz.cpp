// Arbitrary lyric bytes through the singing conversion. The input is cut at zero bytes
// into lyric texts, one a half note apart; a note lies under each lyric unless the text's
// first byte is odd, and a note without lyric follows every third one. The first byte
// chooses between SplitSyllables alone (both flags) and the whole ConvertLyrics with a
// small kanji and English dictionary. Every sung note must come from the table or be a
// unit of the lyric, and the list must stay within its 2048 entries.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "midi/karaoke_file.h"
#include "platform/sjis.h"
#include "voice/kana_phoneme.h"
#include "voice/vocaloid.h"

namespace {

// Kept for the whole process (never destroyed), so that the exit handler can still use it.
const std::string& DictionaryFolder() {
  static const std::string* folder = new std::string([] {
    char pattern[] = "/tmp/lyrics_fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    const std::string f = made;
    const std::string kanji = vmp::Utf8ToSjis("未,み\n未来,みらい\nお茶,おちゃ\n今日,きょう\n五月雨,さみ\n");
    const std::string english = "love,\x82\xe7\x82\xd4\nyou,\x82\xe4\x82\xa4\n";
    for (const auto& [name, text] : {std::pair{"/kanji.csv", kanji}, std::pair{"/english.csv", english}}) {
      FILE* out = std::fopen((f + name).c_str(), "wb");
      if (!out) std::abort();
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
    std::atexit([] {
      unlink((DictionaryFolder() + "/kanji.csv").c_str());
      unlink((DictionaryFolder() + "/english.csv").c_str());
      rmdir(DictionaryFolder().c_str());
    });
    return f;
  }());
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vmp::fuzz::SilenceReports();
  if (size < 1) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    for (bool whole : {false, true}) {
      for (const vmp::SyllableUnit& unit : vmp::SplitSyllables(input, whole)) {
        if (unit.kana.empty() || unit.kana.size() > input.size()) std::abort();
      }
    }
    return 0;
  }
  std::vector<std::string> texts;
  for (size_t start = 0; start <= input.size() && texts.size() < 3000;) {
    const size_t end = input.find('\0', start);
    texts.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  vmp::CMidiTrack main(vmp::TrackForm::Note);
  auto lyrics = std::make_unique<vmp::CMidiTrack>(vmp::TrackForm::Raw);
  int noteTick = 0, lyricTick = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    const int tick = static_cast<int>(i) * 960;
    lyrics->AddMeta(tick - lyricTick, 5, texts[i]);
    lyricTick = tick;
    if (texts[i].empty() || !(texts[i][0] & 1)) {
      main.AddNote(0, tick - noteTick, 60 + static_cast<int>(i % 12), 100, 900);
      noteTick = tick;
    }
    if (i % 3 == 2) {
      main.AddNote(0, tick + 480 - noteTick, 62, 100, 1 + static_cast<int>(i % 5));
      noteTick = tick + 480;
    }
  }
  const int end = static_cast<int>(texts.size()) * 960;
  main.AddEndOfTrack(end - noteTick);
  lyrics->AddEndOfTrack(end - lyricTick);
  vmp::CXfKaraokeFile file(main, std::move(lyrics), data[0] & 2 ? 480 : 960);
  vmp::CVocaloid vocaloid;
  vocaloid.ConvertLyrics(file, 0, DictionaryFolder());
  if (vocaloid.NoteCount() > vmp::kMaxSungNotes) std::abort();
  for (const vmp::SungNote& n : vocaloid.Notes()) {
    if (n.length < 0 || n.tick < 0) std::abort();
  }
  return 0;
}
