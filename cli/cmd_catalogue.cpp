// velmorant catalogue list [--search WORD] [--server URL] [--json]
// velmorant catalogue get N -o SONG.mwd [--server URL]
// The online song catalogue from a terminal, with the catalogue window's downloader, list
// reader and filters: `list` prints the songs the window shows (row number and title),
// `get` downloads the song of a row and writes it as a song file once it reads as one.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/commands.h"
#include "cli/progress.h"
#include "common/services.h"
#include "library/catalogue.h"
#include "platform/folders.h"
#include "platform/sjis.h"
#include "song/song_data.h"
#include "transfer/internet.h"
#include "transfer/phone_transfer.h"

namespace vmp::cli {
namespace {

// Downloads the list; false (with the message printed) when it cannot be had.
bool FetchList(const std::string& server, CInternet& internet) {
  if (internet.Fetch(CatalogueListAddress(server))) return true;
  // A reply too large has already been shown by the downloader.
  if (internet.Result() != FetchResult::kTooLarge) {
    std::fprintf(stderr, "velmorant: %s (%s)\n", kInternetConnectionFailed, TerminalText(internet.Detail()).c_str());
  }
  return false;
}

int List(Args args, const std::string& server) {
  std::string search;
  const bool searching = TakeOption(args, "--search", search);
  if (!searching && TakeFlag(args, "--search")) return UsageError("catalogue list: --search needs a word");
  const bool json = TakeFlag(args, "--json");
  if (!args.empty()) return UsageError("catalogue list: unexpected argument: " + args.front());
  CInternet internet;
  if (!FetchList(server, internet)) return kExitFailure;
  const CCatalogueList list(internet.Data(), CatalogueListAddress(server));
  const auto entries = list.Entries(CatalogueSearchWord(Utf8ToSjis(search)));
  if (json) std::printf("[");
  for (size_t i = 0; i < entries.size(); ++i) {
    const CatalogueEntry& e = entries[i];
    const std::string title = SjisToUtf8(e.title);
    if (json) {
      std::printf("%s\n  {\"row\": %d, \"title\": %s, \"file\": %s, \"store\": %s}", i ? "," : "", e.row + 1,
                  JsonString(title).c_str(), JsonString(SjisToUtf8(list.FileName(e.row))).c_str(),
                  JsonString(SjisToUtf8(list.StoreAddress(e.row))).c_str());
    } else {
      std::printf("%d\t%s\n", e.row + 1, TerminalText(title).c_str());
    }
  }
  if (json) std::printf("%s]\n", entries.empty() ? "" : "\n");
  // Rows read before a malformed line are listed; the failure still shows in the status.
  return list.Cells().Complete() ? kExitOk : kExitFailure;
}

int Get(Args args, const std::string& server) {
  std::string output;
  if (!TakeOption(args, "-o", output)) return UsageError("catalogue get: give -o SONG.mwd");
  const bool quiet = TakeFlag(args, "--quiet");
  if (args.size() != 1) return UsageError("catalogue get: give one row number");
  char* end = nullptr;
  const long number = std::strtol(args[0].c_str(), &end, 10);
  if (args[0].empty() || *end != '\0' || number < 1 || number > kListMaxRows) {
    return UsageError("catalogue get: not a row number: " + args[0]);
  }
  CInternet internet;
  if (!FetchList(server, internet)) return kExitFailure;
  const CCatalogueList list(internet.Data(), CatalogueListAddress(server));
  const int row = static_cast<int>(number) - 1;
  bool shown = false;
  for (const CatalogueEntry& e : list.Entries({})) shown = shown || e.row == row;
  if (!shown) {
    std::fprintf(stderr, "velmorant: the catalogue shows no row %ld (see velmorant catalogue list)\n", number);
    return kExitFailure;
  }
  const std::string address = CatalogueSongAddress(server, list.FileName(row));
  CProgressBar bar("download", quiet);
  const bool fetched = internet.Fetch(address, {}, [&](int received, int64_t expected) {
    bar.Update(expected > 0 ? double(received) / double(expected) : 0.0);
  });
  bar.Finish();
  if (!fetched) {
    if (internet.Result() != FetchResult::kTooLarge) {
      std::fprintf(stderr, "velmorant: %s (%s)\n", TerminalText(internet.Message()).c_str(),
                   TerminalText(internet.Detail()).c_str());
    }
    return kExitFailure;
  }
  // Only a song the player reads is written (the reader shows why it refuses one).
  const CSongData song(internet.Data());
  if (song.ReadResult() != SongReadResult::Read) return kExitFailure;
  if (!WriteFile(output, internet.Data())) return kExitFailure;
  std::fprintf(stderr, "%s: %s (%d bytes)\n", output.c_str(),
               TerminalText(SjisToUtf8(ShownTitle(list.Title(row)))).c_str(), internet.ByteCount());
  return kExitOk;
}

}  // namespace

int RunCatalogue(const Args& arguments) {
  Args args = arguments;
  std::string server;
  const bool serverGiven = TakeOption(args, "--server", server);
  if (!serverGiven && TakeFlag(args, "--server")) return UsageError("catalogue: --server needs a URL");
  if (args.empty()) return UsageError("catalogue: give list or get");
  const std::string action = args.front();
  args.erase(args.begin());
  if (!serverGiven) server = CatalogueServerSetting(UserFolder());
  std::string address;
  if (!NormaliseServerAddress(server, address)) {
    return UsageError("catalogue: the server address must be http://HOST[:PORT] or https://HOST[:PORT]: " + server);
  }
  if (action == "list") return List(args, address);
  if (action == "get") return Get(args, address);
  return UsageError("catalogue: unknown action " + action + " (list or get)");
}

}  // namespace vmp::cli
