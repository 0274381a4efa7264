// mwdmake: turns a readable UTF-8 song description into a `.mwd` song file.
//   mwdmake [--layout SIZE] INPUT.txt OUTPUT.mwd
// The layout is the file size of one of the six song-file layouts (default 121880, or the
// description's "layout:" line). Data that the chosen layout cannot hold is an error.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/services.h"
#include "tools/mwdmake/mwd_writer.h"
#include "tools/mwdmake/song_text.h"

namespace {

int Usage() {
  std::fprintf(
      stderr,
      "usage: mwdmake [--layout 32780|81932|90444|92492|94540|121880] INPUT.txt OUTPUT.mwd\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vmp;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<SongLayout> forced;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--layout") continue;
    if (i + 1 >= args.size()) return Usage();
    char* end = nullptr;
    forced = LayoutOfSize(std::strtoull(args[i + 1].c_str(), &end, 10));
    if (!forced || *end != 0) {
      std::fprintf(stderr, "mwdmake: unknown layout %s\n", args[i + 1].c_str());
      return 2;
    }
    args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
    break;
  }
  if (args.size() != 2) return Usage();
  const std::string& input = args[0];
  const std::string& output = args[1];

  std::vector<uint8_t> text;
  if (!ReadWholeFile(input, text, 4u << 20)) {
    std::fprintf(stderr, "mwdmake: cannot read %s\n", input.c_str());
    return 1;
  }
  auto song = std::make_unique<CSongData>();
  std::optional<SongLayout> layout;
  SongTextError error;
  if (!ParseSongText(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                     *song, layout, error)) {
    std::fprintf(stderr, "%s:%s\n", input.c_str(), (" " + error.ToString()).c_str());
    return 1;
  }
  const SongLayout chosen = forced ? *forced : layout.value_or(SongLayout::Full);
  const std::vector<std::string> losses = LayoutLosses(*song, chosen);
  if (!losses.empty()) {
    for (const std::string& loss : losses) {
      std::fprintf(stderr, "mwdmake: %s: layout %u: %s\n", input.c_str(), unsigned(chosen),
                   loss.c_str());
    }
    return 1;
  }
  const std::vector<uint8_t> bytes = WriteSongImage(*song, chosen);
  if (!WriteFileAtomically(output, bytes)) return 1;
  return 0;
}
