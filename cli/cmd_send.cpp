// velmorant send FILE.mid|SONG.mwd [arrange options] [--server URL]: the phone transfer
// from a terminal. A song is arranged first, as the window's export does; the file is
// uploaded to the transfer server, its download address shown as a QR code, and the
// upload deleted when Enter is pressed (or at end of input, or on Ctrl-C).
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "common/services.h"
#include "platform/folders.h"
#include "platform/sjis.h"
#include "transfer/phone_transfer.h"
#include "transfer/qr_encoder.h"
#include "transfer/qr_render.h"

namespace vmp::cli {
namespace {

void NoteInterrupt(int) {}

// Removes the arranged file and its folder on every way out.
struct TempPhoneFile {
  std::string folder, path;
  ~TempPhoneFile() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

}  // namespace

int RunSend(const Args& arguments) {
  Args args = arguments;
  std::string server;
  const bool serverGiven = TakeOption(args, "--server", server);
  if (!serverGiven && TakeFlag(args, "--server")) return UsageError("send: --server needs a URL");
  if (args.empty()) return UsageError("send: give a MIDI file or a song");
  const std::string input = args.front();
  const Args options(args.begin() + 1, args.end());
  const std::string ext = ExtensionOf(FileNameOf(input));
  if (ext != "mwd" && ext != "mid") return UsageError("send: give a .mid file or a .mwd song");
  if (ext == "mid" && !options.empty()) return UsageError("send: unexpected argument: " + options.front());
  if (!serverGiven) server = TransferServerSetting(UserFolder());
  std::string address;
  if (!NormaliseServerAddress(server, address)) {
    return UsageError("send: the server address must be http://HOST[:PORT] or https://HOST[:PORT]: " + server);
  }
  if (!CanOpen(input)) {
    std::fprintf(stderr, "velmorant: cannot read %s\n", input.c_str());
    return kExitFailure;
  }

  TempPhoneFile phone;
  std::string path = input;
  if (ext == "mwd") {
    char pattern[] = "/tmp/velmorant-send-XXXXXX";
    if (!mkdtemp(pattern)) {
      std::fprintf(stderr, "velmorant: cannot create a temporary folder\n");
      return kExitFailure;
    }
    phone.folder = pattern;
    phone.path = JoinPath(phone.folder, "VMPlayer.mid");
    std::fprintf(stderr, "arranging %s ...\n", input.c_str());
    if (const int rc = ArrangeToFile(input, options, phone.path); rc != kExitOk) return rc;
    path = phone.path;
  }

  std::fprintf(stderr, "uploading %s (%u bytes) to %s ...\n", path.c_str(), FileSize(path), address.c_str());
  CPhoneTransfer transfer(address);
  std::string key, detail;
  switch (transfer.Upload(path, key, &detail)) {
    case TransferResult::kOk:
      break;
    case TransferResult::kNotMidi:
      std::fprintf(stderr, "velmorant: %s\n", kTransferFileTypeMessage);
      return kExitFailure;
    case TransferResult::kFailed:
      std::fprintf(stderr, "velmorant: %s (%s)\n", kTransferErrorMessage, TerminalText(detail).c_str());
      return kExitFailure;
  }
  if (key.empty()) {
    std::fprintf(stderr, "velmorant: the server's reply holds no address; nothing to show\n");
    return kExitFailure;
  }

  auto qr = std::make_unique<CQrEncoder>();
  if (qr->Encode(1, 0, true, -1, key.data(), static_cast<int>(key.size()))) {
    std::fputs(QrTerminalText(*qr, isatty(1) != 0).c_str(), stdout);
  } else {
    std::fprintf(stderr, "velmorant: the address does not fit a QR symbol\n");
  }
  std::printf("%s\n", TerminalText(SjisToUtf8(key)).c_str());
  std::printf("Scan the code with the phone, then press Enter to delete the upload.\n");
  std::fflush(stdout);

  // Ctrl-C ends the wait like Enter, so the upload is still deleted.
  struct sigaction action = {};
  action.sa_handler = NoteInterrupt;
  sigaction(SIGINT, &action, nullptr);
  int c;
  do {
    c = std::getchar();
  } while (c != '\n' && c != EOF);

  if (!transfer.Delete(key, &detail)) {
    std::fprintf(stderr, "velmorant: %s (%s)\n", kTransferErrorMessage, TerminalText(detail).c_str());
    return kExitFailure;
  }
  std::fprintf(stderr, "deleted the upload\n");
  return kExitOk;
}

}  // namespace vmp::cli
