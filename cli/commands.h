// Sub-commands of the `velmorant` command line. Each lives in a file of its own and gets
// the arguments after its name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vmp {
struct RenderOptions;
struct RenderResult;
}  // namespace vmp

namespace vmp::cli {

using Args = std::vector<std::string>;

// Exit codes shared by the sub-commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A row of the command table (main.cpp). The usage line is the one text of a command's
// usage: `velmorant help` lists it, `velmorant COMMAND --help` prints it (with `summary` and
// `details` under it) on stdout and exits 0, and UsageError prints it after the message on
// stderr. The manual page is made from the same texts.
struct Command {
  const char* name;
  const char* usage;  // one line, "velmorant NAME ARGS..."
  int (*run)(const Args& args);
  const char* summary = nullptr;  // what the command does, in a sentence or two
  const char* details = nullptr;  // optional: the options explained, one per line
};

// The program's own arguments, as main() received them (argv[argc] is null).
char** ProgramArguments();

// velmorant info SONG.mwd [--json] (cmd_info.cpp).
int RunInfo(const Args& args);
// velmorant ports [--play] [port options] (cmd_ports.cpp).
int RunPorts(const Args& args);
// velmorant midi dump FILE.mid [--json] | convert IN.mid OUT.mid [...] (cmd_midi.cpp).
int RunMidi(const Args& args);
// velmorant render FILE.mid|SONG.mwd -o OUT.wav [options] (cmd_render.cpp).
int RunRender(const Args& args);
// --loudness: "off" or a target from -60 to -5 LUFS; false for anything else (cmd_render.cpp).
bool ParseLoudness(const std::string& text, std::optional<double>& target);
// Prints the loudness a render reached, and warns when it missed its target (cmd_render.cpp).
void ReportLoudness(const char* command, const RenderOptions& options, const RenderResult& result,
                    bool quiet);

// velmorant styles [--genre N] [--json] | --show G.S [--json] (cmd_styles.cpp).
int RunStyles(const Args& args);

// velmorant arrange SONG.mwd -o OUT.mid [options] (cmd_arrange.cpp).
int RunArrange(const Args& args);

// velmorant play FILE.mid|SONG.mwd [port options] [arrange options] (cmd_play.cpp).
int RunPlay(const Args& args);
// Arranges the song into `output` as `velmorant arrange SONG -o OUTPUT OPTIONS...` does
// (cmd_arrange.cpp); returns that command's exit code.
int ArrangeToFile(const std::string& songPath, const Args& options, const std::string& output);

// velmorant qr TEXT [-o FILE.png|FILE.svg] [--level L|M|Q|H] [--terminal] (cmd_qr.cpp).
int RunQr(const Args& args);
// velmorant send FILE.mid|SONG.mwd [arrange options] [--server URL] (cmd_send.cpp).
int RunSend(const Args& args);
// velmorant catalogue list [--search WORD] [--server URL] [--json] | catalogue get N -o SONG.mwd
// [--server URL] (cmd_catalogue.cpp).
int RunCatalogue(const Args& args);
// velmorant plugin-info [PATH] [--json] [--sing PHONEME [--voice N]] (cmd_plugin_info.cpp).
int RunPluginInfo(const Args& args);
// velmorant convert IN.musicxml -o OUT.mwd (cmd_convert.cpp).
int RunConvert(const Args& args);

// The bar range the arrange options name (as `arrange` reads them), 1-based and inclusive
// (cmd_arrange.cpp).
void BarRange(const Args& options, int usableBars, int& from, int& to);
// velmorant export SONG -o OUT.kar [arrange options] (cmd_export.cpp).
int RunExport(const Args& args);

// The table of sub-commands (main.cpp).
const std::vector<Command>& Commands();

// Small argument helpers: `--name value` options and flags.
bool TakeFlag(Args& args, const std::string& name);
// Removes `--name VALUE` and stores VALUE; false when absent. Missing value -> usage error.
bool TakeOption(Args& args, const std::string& name, std::string& value);

// Removes the MIDI output options (--port SPEC, --wav OUT.wav, --soundfont SF2,
// --audio-driver NAME) and applies them to the process-wide output settings. False, with
// `error` set, when an option lacks its value.
bool TakePortOptions(Args& args, std::string& error);

// A JSON string literal of the UTF-8 text, quotes included. Control characters (C0, DEL
// and C1) are written as \u escapes.
std::string JsonString(std::string_view text);
// Text from elsewhere (a server's reply, a downloaded title) as it may go to a terminal:
// every control character (C0 with CR, LF and TAB, DEL, C1) and every byte that is not
// well-formed UTF-8 becomes '?', so that no escape sequence reaches the terminal.
std::string TerminalText(std::string_view utf8);

// velmorant sing-notes FILE.mid|SONG.mwd [arrange options] [--json] (cmd_sing.cpp).
int RunSingNotes(const Args& args);
// velmorant singers [--json] (cmd_sing.cpp).
int RunSingers(const Args& args);
// velmorant sing FILE.mid|SONG.mwd -o OUT.wav [--singer N] [--voice-only] [...] (cmd_sing.cpp).
int RunSing(const Args& args);

// Prints a UTF-8 error line and the running command's usage on stderr; returns kExitUsage.
int UsageError(const std::string& message);

}  // namespace vmp::cli
