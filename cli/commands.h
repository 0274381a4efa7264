// Sub-commands of the `velmorant` command line. Each lives in a file of its own and gets
// the arguments after its name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vmp::cli {

using Args = std::vector<std::string>;

// Exit codes shared by the sub-commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Command {
  const char* name;
  const char* usage;  // one line, shown by `velmorant help`
  int (*run)(const Args& args);
};

// velmorant info SONG.mwd [--json] (cmd_info.cpp).
int RunInfo(const Args& args);
// velmorant ports [--play] [port options] (cmd_ports.cpp).
int RunPorts(const Args& args);
// velmorant midi dump FILE.mid [--json] | convert IN.mid OUT.mid [...] (cmd_midi.cpp).
int RunMidi(const Args& args);
// velmorant render FILE.mid -o OUT.wav [--soundfont SF2] (cmd_render.cpp).
int RunRender(const Args& args);

// velmorant styles [--genre N] [--json] | --show G.S [--json] (cmd_styles.cpp).
int RunStyles(const Args& args);

// velmorant arrange SONG.mwd -o OUT.mid [options] (cmd_arrange.cpp).
int RunArrange(const Args& args);

// velmorant play FILE.mid|SONG.mwd [port options] [arrange options] (cmd_play.cpp).
int RunPlay(const Args& args);
// Arranges the song into `output` as `velmorant arrange SONG -o OUTPUT OPTIONS...` does
// (cmd_play.cpp); returns that command's exit code.
int ArrangeToFile(const std::string& songPath, const Args& options, const std::string& output);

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

// A JSON string literal of the UTF-8 text, quotes included.
std::string JsonString(std::string_view text);

// velmorant sing-notes FILE.mid|SONG.mwd [arrange options] [--json] (cmd_sing.cpp).
int RunSingNotes(const Args& args);
// velmorant singers [--json] (cmd_sing.cpp).
int RunSingers(const Args& args);

// Prints a UTF-8 error line on stderr and returns kExitUsage.
int UsageError(const std::string& message);

}  // namespace vmp::cli
