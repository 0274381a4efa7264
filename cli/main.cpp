// velmorant: the command-line front end. Global options come before the sub-command:
//   --program-folder DIR   data folder (knowledge bases, dictionaries, Library, setup.ini)
//   --voice-folder DIR     the singers' voice database folder ("voice.map", voice files)
//   --version, --help      the program's version; the list of commands
// After the sub-command, --help prints that command's usage.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "platform/folders.h"
#if VMP_CLI_TOOLS
#include "voice/vocalist_list.h"
#endif

namespace vmp::cli {

int RunHelp(const Args&);

namespace {

const Command* g_running = nullptr;  // the command main() dispatched to, for UsageError

const Command* FindCommand(const std::string& name) {
  for (const Command& c : Commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

void PrintUsage(std::FILE* out, const Command& command, bool details) {
  std::fprintf(out, "usage: %s\n", command.usage);
  if (details && command.details) std::fprintf(out, "\n%s", command.details);
}

bool IsHelpFlag(const std::string& arg) { return arg == "--help" || arg == "-h"; }

void PrintOverview(std::FILE* out) {
  std::fprintf(out, "usage: velmorant [--program-folder DIR] [--voice-folder DIR] COMMAND [ARGS]\n"
                    "       velmorant --version | COMMAND --help\n\ncommands:\n");
  for (const Command& c : Commands()) std::fprintf(out, "  %s\n", c.usage);
}

}  // namespace

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"help", "velmorant help [COMMAND]", RunHelp},
      {"styles", "velmorant styles [--genre N] [--json] [--seed N] | velmorant styles --show G.S [--json]", RunStyles},
      {"info", "velmorant info SONG.mwd [--json]", RunInfo},
      {"ports", "velmorant ports [--play] [--port SPEC] [--wav OUT.wav] [--soundfont SF2] [--audio-driver NAME]", RunPorts},
      {"midi", "velmorant midi dump FILE.mid [--json] | midi convert IN.mid OUT.mid [--format 0|1] [--division N]", RunMidi},
      {"arrange", "velmorant arrange SONG.mwd -o OUT.mid [--genre G] [--style S | --style-name NAME] [--tempo BPM] [--from BAR --to BAR] [--guide PROGRAM|none] [--interlude PROGRAM|none] [--main PROGRAM] [--sub PROGRAM] [--seed N] [--engine-only]", RunArrange},
      {"render", "velmorant render FILE.mid|SONG.mwd -o OUT.wav [--soundfont SF2] [--loudness LUFS|off] [--quiet] [arrange options]", RunRender,
       "  -o OUT.wav          the WAV file to write (16-bit stereo, 44100 Hz)\n"
       "  --soundfont SF2     the SoundFont to play with (default: the General MIDI one)\n"
       "  --loudness LUFS     integrated loudness to bring the render to, -60 to -5\n"
       "                      (default -16), with true peaks at most -1 dBTP;\n"
       "                      off keeps the synthesizer's own level, as it plays live\n"
       "  --quiet             no progress bar and no summary, only errors\n"
       "  arrange options     for a song: as `velmorant arrange` takes them\n"},
      {"plugin-info", "velmorant plugin-info [PATH] [--json] [--sing PHONEME [--voice N]]", RunPluginInfo},
      {"convert", "velmorant convert IN.musicxml|IN.mxl -o OUT.mwd", RunConvert},
      {"export", "velmorant export SONG -o OUT.kar|OUT.mid [arrange options]", RunExport},
      {"play", "velmorant play FILE.mid|SONG.mwd [--port SPEC] [--wav OUT.wav] [--soundfont SF2] [--karaoke] [arrange options]", RunPlay,
       "  --karaoke           a song's words as on a karaoke screen: the current and the next\n"
       "                      line, the sung part highlighted (underlined with NO_COLOR set)\n"
       "  arrange options     for a song: as `velmorant arrange` takes them\n"},
      {"qr", "velmorant qr TEXT [-o FILE.png|FILE.svg] [--level L|M|Q|H] [--terminal]", RunQr},
      {"send", "velmorant send FILE.mid|SONG.mwd [arrange options] [--server URL]", RunSend},
      {"catalogue", "velmorant catalogue list [--search WORD] [--server URL] [--json] | velmorant catalogue get N -o SONG.mwd [--server URL] [--quiet]", RunCatalogue,
       "  list                the songs of the online catalogue: row number and title\n"
       "                      (rows of sheet music are not shown)\n"
       "  --search WORD       only the songs whose title contains WORD\n"
       "  --json              the rows as JSON: row, title, file, store page\n"
       "  get N -o SONG.mwd   download the song of row N and write it as a song file\n"
       "  --server URL        the catalogue server (default: \"server = URL\" in catalogue.conf\n"
       "                      of the user folder, else http://127.0.0.1:8080)\n"
       "  --quiet             no progress bar\n"},
      {"sing-notes", "velmorant sing-notes FILE.mid|SONG.mwd [arrange options] [--json]", RunSingNotes},
      {"sing", "velmorant sing FILE.mid|SONG.mwd -o OUT.wav [--singer N] [--voice-only] [--soundfont SF2] [--loudness LUFS|off] [--quiet] [arrange options]", RunSing,
       "  -o OUT.wav          the WAV file to write (16-bit stereo, 44100 Hz)\n"
       "  --singer N          the singer, numbered from 0 in the order `velmorant singers`\n"
       "                      lists them (default 0)\n"
       "  --voice-only        the voice alone, without the accompaniment\n"
       "  --soundfont SF2     the SoundFont of the accompaniment (default: the General MIDI one)\n"
       "  --loudness LUFS     integrated loudness to bring the result to, -60 to -5\n"
       "                      (default -16), with true peaks at most -1 dBTP; off keeps\n"
       "                      the voice and the synthesizer at their own levels\n"
       "  --quiet             no progress bar and no summary, only errors\n"
       "  arrange options     for a song: as `velmorant arrange` takes them\n"
       "  The melody is sung with the lyrics by the singing plug-in of the plug-in folder,\n"
       "  with the singers of the voice folder (--voice-folder DIR before the command).\n"},
      {"singers", "velmorant singers [--json]", RunSingers,
       "  lists the singers of the voice database folder, which the global option\n"
       "  --voice-folder DIR (before the command) names\n"},
  };
  return commands;
}

int RunHelp(const Args& args) {
  if (!args.empty()) {
    const Command* command = FindCommand(args.front());
    if (!command) return UsageError("unknown command: " + args.front());
    PrintUsage(stdout, *command, true);
    return kExitOk;
  }
  PrintOverview(stdout);
  return kExitOk;
}

bool TakeFlag(Args& args, const std::string& name) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == name) {
      args.erase(it);
      return true;
    }
  }
  return false;
}

bool TakeOption(Args& args, const std::string& name, std::string& value) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == name) {
      if (it + 1 == args.end()) return false;
      value = *(it + 1);
      args.erase(it, it + 2);
      return true;
    }
    if (it->size() > name.size() + 1 && it->compare(0, name.size(), name) == 0 &&
        (*it)[name.size()] == '=') {
      value = it->substr(name.size() + 1);
      args.erase(it);
      return true;
    }
  }
  return false;
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  auto escape = [&out](unsigned code) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", code);
    out += buf;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0u;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // U+0080..U+009F: the same string, but no C1 control byte reaches a terminal.
      escape(next);
      ++i;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string TerminalText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // The length of a well-formed UTF-8 sequence starting here, 0 when it is not one.
    size_t length = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                                            : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= utf8.size() || (static_cast<unsigned char>(utf8[i + k]) & 0xC0) != 0x80) length = 0;
    }
    if (length == 2) {
      const auto second = static_cast<unsigned char>(utf8[i + 1]);
      if (c == 0xC2 && second <= 0x9F) length = 0;  // U+0080..U+009F, the C1 controls
    } else if (length == 3) {
      const auto second = static_cast<unsigned char>(utf8[i + 1]);
      if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F)) length = 0;  // overlong, surrogate
    } else if (length == 4) {
      const auto second = static_cast<unsigned char>(utf8[i + 1]);
      if ((c == 0xF0 && second < 0x90) || (c == 0xF4 && second > 0x8F)) length = 0;
    }
    if (length == 0 || (length == 1 && (c < 0x20 || c == 0x7F))) {
      out += '?';
      i += std::max<size_t>(length, 1);
    } else {
      out.append(utf8, i, length);
      i += length;
    }
  }
  return out;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "velmorant: %s\n", message.c_str());
  if (g_running) PrintUsage(stderr, *g_running, false);
  return kExitUsage;
}

}  // namespace vmp::cli

namespace vmp::cli {
namespace {
char** g_argv = nullptr;
}  // namespace

char** ProgramArguments() { return g_argv; }

}  // namespace vmp::cli

int main(int argc, char** argv) {
  using namespace vmp::cli;
  g_argv = argv;
  Args args(argv + 1, argv + argc);
  std::string folder;
  if (TakeOption(args, "--program-folder", folder)) vmp::SetProgramFolder(folder);
  // The voice folder serves the singing commands, which velmorant-tools carries out.
  if (TakeOption(args, "--voice-folder", folder)) {
#if VMP_CLI_TOOLS
    vmp::SetVoiceFolder(folder);
#endif
  }
  if (args.empty()) {
    PrintOverview(stderr);
    return kExitUsage;
  }
  const std::string name = args.front();
  args.erase(args.begin());
  if (name == "--version") {
    std::printf("velmorant %s\n", VMP_VERSION);
    return kExitOk;
  }
  if (IsHelpFlag(name)) return RunHelp(args);
  g_running = FindCommand(name);
  if (!g_running) return UsageError("unknown command: " + name + " (try 'velmorant help')");
  for (const std::string& arg : args) {
    if (IsHelpFlag(arg)) {
      PrintUsage(stdout, *g_running, true);
      return kExitOk;
    }
  }
  return g_running->run(args);
}
