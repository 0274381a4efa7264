// velmorant sing-notes FILE.mid|SONG.mwd [arrange options] [--json]: the sung notes of a
// song, as the singing run makes them: a song is arranged first (as `velmorant arrange`
// does, into "sing.mid" of the user folder), a karaoke file is taken as it is; its lyrics
// are converted and every sung syllable is printed with its tick, length, note, kana,
// phonemes and consonant value. The end of the song is the entry with note -1.
//
// velmorant singers [--json]: the singers of the voice folder (--voice-folder), with their
// voice values, as the window lists them after the 128 instruments.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "common/services.h"
#include "midi/karaoke_file.h"
#include "platform/folders.h"
#include "platform/sjis.h"
#include "voice/vocalist_list.h"
#include "voice/vocaloid.h"

namespace vmp::cli {

int RunSingNotes(const Args& arguments) {
  Args args = arguments;
  const bool json = TakeFlag(args, "--json");
  if (args.empty()) return UsageError("sing-notes: give a karaoke file or a song");
  const std::string input = args.front();
  const Args options(args.begin() + 1, args.end());
  const bool isSong = ExtensionOf(input) == "mwd";
  if (!isSong && !options.empty()) return UsageError("sing-notes: unexpected argument: " + options.front());
  if (!CanOpen(input)) {
    std::fprintf(stderr, "velmorant: cannot read %s\n", input.c_str());
    return kExitFailure;
  }
  std::string path = input;
  if (isSong) {
    const std::string folder = UserFolder();
    if (folder.empty()) {
      std::fprintf(stderr, "velmorant: the user folder cannot be created\n");
      return kExitFailure;
    }
    path = JoinPath(folder, "sing.mid");
    if (const int rc = ArrangeToFile(input, options, path); rc != kExitOk) return rc;
  }
  int status = 0;
  CXfKaraokeFile karaoke(path, 0, &status);
  if (status != 1 || !karaoke.Track() || !karaoke.LyricTrack()) {
    std::fprintf(stderr, "velmorant: %s is not a karaoke file with lyrics\n", path.c_str());
    return kExitFailure;
  }
  CVocaloid vocaloid;
  vocaloid.ConvertLyrics(karaoke, 0, ProgramFolder());
  if (json) std::printf("[\n");
  const auto& notes = vocaloid.Notes();
  for (size_t i = 0; i < notes.size(); ++i) {
    const SungNote& n = notes[i];
    const std::string kana = SjisToUtf8(n.lyric);
    if (json) {
      std::printf("  {\"tick\": %d, \"length\": %d, \"note\": %d, \"kana\": %s, \"phoneme\": %s, \"consonant\": %d}%s\n",
                  n.tick, n.length, n.note, JsonString(kana).c_str(), JsonString(n.phoneme).c_str(),
                  n.consonant, i + 1 < notes.size() ? "," : "");
    } else {
      std::printf("%7d %5d %3d  %-6s %-8s %d\n", n.tick, n.length, n.note, kana.c_str(), n.phoneme.c_str(),
                  n.consonant);
    }
  }
  if (json) std::printf("]\n");
  return kExitOk;
}

int RunSingers(const Args& arguments) {
  Args args = arguments;
  const bool json = TakeFlag(args, "--json");
  if (!args.empty()) return UsageError("usage: velmorant singers [--json]");
  // The command line has no file dialog: a missing voice file is reported and skipped.
  const CVocalistList singers(VoiceFolder());
  if (json) std::printf("[\n");
  for (int i = 0; i < singers.Count(); ++i) {
    const Vocalist& v = singers.Entries()[static_cast<size_t>(i)];
    const std::string name = SjisToUtf8(v.name);
    if (json) {
      std::printf("  {\"entry\": %d, \"voice\": %d, \"name\": %s}%s\n", 128 + i, v.voiceValue,
                  JsonString(name).c_str(), i + 1 < singers.Count() ? "," : "");
    } else {
      std::printf("%3d  voice %3d  %s\n", 128 + i, v.voiceValue, name.c_str());
    }
  }
  if (json) std::printf("]\n");
  return kExitOk;
}

}  // namespace vmp::cli
