// velmorant qr TEXT [-o FILE.png|FILE.svg] [--level L|M|Q|H] [--terminal]: draws the QR
// symbol of a text. Typed text is encoded as Shift-JIS, as the program's texts are, when
// every character has a Shift-JIS form; otherwise its UTF-8 bytes are encoded.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "common/services.h"
#include "platform/sjis.h"
#include "transfer/qr_encoder.h"
#include "transfer/qr_render.h"

namespace vmp::cli {

int RunQr(const Args& arguments) {
  Args args = arguments;
  std::string output, levelText = "M";
  // When --level is given with no value after it, TakeOption fails but TakeFlag still finds the
  // bare flag, and that case is refused here; a missing --level leaves the default "M".
  if (!TakeOption(args, "--level", levelText) && TakeFlag(args, "--level")) {
    return UsageError("qr: --level needs L, M, Q or H");
  }
  const bool outputGiven = TakeOption(args, "-o", output);
  if (!outputGiven && TakeFlag(args, "-o")) return UsageError("qr: -o needs a file name");
  bool terminal = TakeFlag(args, "--terminal");
  if (args.size() != 1) return UsageError("qr: give one TEXT (quote it when it has blanks)");
  const std::string level = "LMQH";
  // The index of the letter in "LMQH" is the level number handed to Encode, so Q gives 2; a text
  // such as "MM" or "x" is refused.
  if (levelText.size() != 1 || level.find(levelText[0]) == std::string::npos) {
    return UsageError("qr: --level needs L, M, Q or H");
  }
  const std::string ext = outputGiven ? ExtensionOf(output) : "";
  if (outputGiven && ext != "png" && ext != "svg") return UsageError("qr: -o names a .png or .svg file");
  // Without -o the symbol is always drawn in the terminal; with -o it is drawn there only when
  // --terminal is given too.
  if (!outputGiven) terminal = true;

  std::string text = Utf8ToSjis(args[0]);
  // Converting to Shift-JIS and back reproduces the typed text only when no character was lost, so
  // a failed round trip falls back to the UTF-8 bytes.
  if (SjisToUtf8(text) != args[0]) text = args[0];
  auto qr = std::make_unique<CQrEncoder>();
  if (!qr->Encode(static_cast<int>(level.find(levelText[0])), 0, true, -1, text.data(),
                  static_cast<int>(text.size()))) {
    // The byte count is that of the encoded text, which for Shift-JIS can differ from the length
    // of what was typed.
    std::fprintf(stderr, "velmorant: qr: the text is empty or too long for a QR symbol (%zu bytes)\n",
                 text.size());
    return kExitFailure;
  }
  if (outputGiven) {
    std::string error;
    if (ext == "png") {
      if (!WriteQrPng(*qr, output, 8, error)) {
        std::fprintf(stderr, "velmorant: qr: %s\n", error.c_str());
        return kExitFailure;
      }
    } else {
      // trunc replaces an existing file; a failure to open or to write both show up as a stream
      // that is not good.
      std::ofstream out(output, std::ios::binary | std::ios::trunc);
      out << QrSvgText(*qr);
      if (!out.good()) {
        std::fprintf(stderr, "velmorant: qr: cannot write %s\n", output.c_str());
        return kExitFailure;
      }
    }
  }
  // isatty(1) tells the drawing whether standard output is a terminal.
  if (terminal) std::fputs(QrTerminalText(*qr, isatty(1) != 0).c_str(), stdout);
  // The summary goes to stdout only when stdout holds no drawing; otherwise it goes to stderr, so
  // a piped drawing stays clean, for example version 1 at level M.
  std::fprintf(outputGiven && !terminal ? stdout : stderr, "version %d (%d x %d modules), level %c, mask %d\n",
               qr->version, qr->moduleCount, qr->moduleCount, level[static_cast<size_t>(qr->level)], qr->mask);
  return kExitOk;
}

}  // namespace vmp::cli
