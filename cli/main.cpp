// velmorant: the command-line front end. Global options come before the sub-command:
//   --program-folder DIR   data folder (knowledge bases, dictionaries, Library, setup.ini)
//   --voice-folder DIR     the singers' voice database folder ("voice.map", voice files)
//   --plugin-folder DIR    the folder of the singing plug-in (and of plug-ins named without a path)
//   --version, --help      the program's version; the list of commands
// After the sub-command, --help prints that command's usage.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "platform/folders.h"
#include "platform/sjis.h"
#if VMP_CLI_TOOLS
#include "voice/plugin_folder.h"
#include "voice/vocalist_list.h"
#endif

namespace vmp::cli {

// Declared ahead of the anonymous namespace so that the command table in Commands() can point at
// it.
int RunHelp(const Args&);

namespace {

// Stays null for `velmorant --help`, for `velmorant help` and for an unknown command name, because
// main() sets it only after FindCommand; UsageError then prints the message without a usage line.
const Command* g_running = nullptr;  // the command main() dispatched to, for UsageError

// A linear, exact, case-sensitive search of the table. The pointer it returns is into the
// function-local static vector of Commands(), so it stays valid until the program exits.
const Command* FindCommand(const std::string& name) {
  for (const Command& c : Commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// The usage line; with `details`, also what the command does and its options.
void PrintUsage(std::FILE* out, const Command& command, bool details) {
  std::fprintf(out, "usage: %s\n", command.usage);
  if (!details) return;
  if (command.summary) {
    // The summary wrapped at blanks to lines of at most 80 columns (it is plain ASCII).
    std::string_view text = command.summary;
    std::fputc('\n', out);
    while (!text.empty()) {
      // A rest of 80 characters or fewer is printed whole. A longer one is cut at its last blank
      // at or before index 80; without such a blank, at its first blank after that, so one very
      // long word makes a line longer than 80; with no blank at all, the rest goes out whole.
      size_t cut = text.size();
      if (cut > 80) {
        cut = text.rfind(' ', 80);
        if (cut == std::string_view::npos) cut = text.find(' ');
        if (cut == std::string_view::npos) cut = text.size();
      }
      // For example, with a 100-character summary whose last blank within reach is at index 75,
      // this prints 75 characters. The next line then starts at index 76.
      std::fprintf(out, "%.*s\n", static_cast<int>(cut), text.data());
      // The +1 drops the blank the line was cut at. min() keeps the step in range when the cut was
      // the whole rest and there is no blank to drop.
      text.remove_prefix(std::min(text.size(), cut + 1));
    }
  }
  // Printed as it stands, so every details line must end in its own newline; nothing is added
  // after it.
  if (command.details) std::fprintf(out, "\n%s", command.details);
}

bool IsHelpFlag(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// Lists the usage lines in table order. main() sends this to stderr with exit code 2 when no
// command is given, and RunHelp sends it to stdout with exit code 0.
void PrintOverview(std::FILE* out) {
  std::fprintf(out, "usage: velmorant [--program-folder DIR] [--voice-folder DIR] [--plugin-folder DIR] COMMAND [ARGS]\n"
                    "       velmorant --version | COMMAND --help\n\ncommands:\n");
  for (const Command& c : Commands()) std::fprintf(out, "  %s\n", c.usage);
}

// The options that every command arranging a song takes, and those of every playing one.
constexpr const char* kArrangeOptions =
    "  --genre G           the genre, 0..8 (default: the song's); see `velmorant styles`\n"
    "  --style S           the style's slot in the genre, 1..23 (default: the song's, or the\n"
    "                      genre's first style when only --genre is given)\n"
    "  --style-name NAME   the style by its Japanese or English name instead of --style\n"
    "  --tempo BPM         the tempo, 30..240 (default: the song's, or the chosen style's)\n"
    "  --from BAR --to BAR\n"
    "                      the first and last bar to arrange (default: the whole song)\n"
    "  --guide PROGRAM     the guide melody's instrument, 0..127, or none (the user sings)\n"
    "  --interlude PROGRAM\n"
    "                      the interlude part's instrument, 0..127, or none\n"
    "  --main PROGRAM      the first accompaniment pattern's instrument, 0..127\n"
    "  --sub PROGRAM       the second accompaniment pattern's instrument, 0..127\n"
    "  --seed N            repeat a run exactly (default: a seed from the clock)\n";
// Shared by the `ports` and `play` details through Joined, so both explain the options
// TakePortOptions removes in the same words.
constexpr const char* kPortOptions =
    "  --port SPEC         the MIDI output: fluidsynth (the built-in synthesizer, default),\n"
    "                      alsa:CLIENT:PORT (an ALSA sequencer port), capture or none\n"
    "  --wav OUT.wav       the built-in synthesizer's sound into this WAV file\n"
    "  --soundfont SF2     the SoundFont to play with (default: the General MIDI one)\n"
    "  --audio-driver NAME\n"
    "                      the synthesizer's audio driver (default: auto: the sound card,\n"
    "                      or a WAV file when there is none)\n";

// Concatenates the parts in order. Its results are kept as statics in Commands() because the table
// holds only their c_str() pointers.
std::string Joined(std::initializer_list<const char*> parts) {
  std::string out;
  for (const char* part : parts) out += part;
  return out;
}

}  // namespace

// The static strings are built once, on the first call, and before the vector that points into
// them. Function-local statics are destroyed in reverse order, so those pointers stay valid for as
// long as the table does.
const std::vector<Command>& Commands() {
  static const std::string arrangeDetails = Joined({
      "  -o OUT.mid          the karaoke MIDI file to write\n", kArrangeOptions,
      "  --engine-only       write the arrangement engine's file, without the karaoke data\n"});
  static const std::string portsDetails =
      Joined({"  --play              play a short scale through the chosen output\n", kPortOptions});
  static const std::string playDetails = Joined({
      kPortOptions,
      "  --karaoke           a song's words as on a karaoke screen: the current and the next\n"
      "                      line, the sung part highlighted (underlined with NO_COLOR set)\n"
      "  arrange options     for a song: as `velmorant arrange` takes them\n"});
  // The row order is the order `velmorant help` lists the commands in. A new command needs a row
  // here, or main() rejects its name as unknown.
  static const std::vector<Command> commands = {
      {"help", "velmorant help [COMMAND]", RunHelp,
       "Lists the commands, or explains one.", nullptr},
      {"styles", "velmorant styles [--genre N] [--json] [--seed N] | velmorant styles --show G.S [--json]", RunStyles,
       "Lists the music styles of the nine genres, or shows one style's whole record.",
       "  --genre N           only the styles of genre N (0..8)\n"
       "  --show G.S          the record of style slot S of genre G\n"
       "  --seed N            the seed of the styles' random riffs\n"
       "  --json              as JSON\n"},
      {"info", "velmorant info SONG.mwd [--json]", RunInfo,
       "Shows what a song file or lead sheet holds: header, credits, key, time signature, the "
       "chord of every beat and the melody with its lyrics.",
       "  --json              as JSON\n"},
      {"ports", "velmorant ports [--play] [--port SPEC] [--wav OUT.wav] [--soundfont SF2] [--audio-driver NAME]", RunPorts,
       "Lists the MIDI output devices, the built-in backends and the ALSA sequencer output ports.",
       portsDetails.c_str()},
      {"midi", "velmorant midi dump FILE.mid [--json] | midi convert IN.mid OUT.mid [--format 0|1] [--division N]", RunMidi,
       "Shows every event of a Standard MIDI File, or converts one to format 0 or 1 or to "
       "another resolution.",
       "  dump FILE.mid       the header, the tracks and every event with its tick\n"
       "  convert IN OUT      write IN again as OUT\n"
       "  --format 0|1        the format to write (default: IN's)\n"
       "  --division N        the ticks per quarter note to write (default: IN's)\n"
       "  --json              as JSON\n"},
      {"arrange", "velmorant arrange SONG.mwd -o OUT.mid [--genre G] [--style S | --style-name NAME] [--tempo BPM] [--from BAR --to BAR] [--guide PROGRAM|none] [--interlude PROGRAM|none] [--main PROGRAM] [--sub PROGRAM] [--seed N] [--engine-only]", RunArrange,
       "Arranges a song in a style and writes the karaoke MIDI file. Without options the "
       "choices come from the song, as when the window loads it; naming a style applies that "
       "style's tempo and instruments.",
       arrangeDetails.c_str()},
      {"render", "velmorant render FILE.mid|SONG.mwd -o OUT.wav [--soundfont SF2] [--loudness LUFS|off] [--quiet] [arrange options]", RunRender,
       "Renders a MIDI file (or a song, arranged first) through the built-in synthesizer into a "
       "WAV file, faster than real time.",
       "  -o OUT.wav          the WAV file to write (16-bit stereo, 44100 Hz)\n"
       "  --soundfont SF2     the SoundFont to play with (default: the General MIDI one)\n"
       "  --loudness LUFS     integrated loudness to bring the render to, -60 to -5\n"
       "                      (default -16), with true peaks at most -1 dBTP;\n"
       "                      off keeps the synthesizer's own level, as it plays live\n"
       "  --quiet             no progress bar and no summary, only errors\n"
       "  arrange options     for a song: as `velmorant arrange` takes them\n"},
      {"plugin-info", "velmorant plugin-info [PATH] [--json] [--sing PHONEME [--voice N]]", RunPluginInfo,
       "Loads a VST 2 plug-in through the singing host and shows what it declares.",
       "  PATH                the plug-in (default: the stand-in singer of the plug-in folder)\n"
       "  --json              as JSON\n"
       "  --sing PHONEME      also sing this syllable (for example \"k a\") in real time, to the\n"
       "                      sound card or, without one, into a WAV file whose path is shown\n"
       "  --voice N           the singer's voice number for --sing\n"},
      {"convert", "velmorant convert IN.musicxml|IN.mxl -o OUT.mwd", RunConvert,
       "Reads a MusicXML lead sheet as the player does and writes it as a song file.",
       "  -o OUT.mwd          the song file to write\n"},
      {"export", "velmorant export SONG -o OUT.kar|OUT.mid [arrange options]", RunExport,
       "Arranges a song and writes it as a standard karaoke file (.kar), which common karaoke "
       "players read, or as the karaoke MIDI file (.mid).",
       "  -o OUT.kar|OUT.mid  the file to write\n"
       "  arrange options     as `velmorant arrange` takes them\n"},
      {"play", "velmorant play FILE.mid|SONG.mwd [--port SPEC] [--wav OUT.wav] [--soundfont SF2] [--karaoke] [arrange options]", RunPlay,
       "Plays a MIDI or karaoke file, or arranges a song first and plays it, with a scrolling "
       "lyric line. Ctrl-C stops.",
       playDetails.c_str()},
      {"qr", "velmorant qr TEXT [-o FILE.png|FILE.svg] [--level L|M|Q|H] [--terminal]", RunQr,
       "Draws the QR code of a text.",
       "  -o FILE.png|.svg    write the symbol as a picture (default: draw it in the terminal)\n"
       "  --level L|M|Q|H     the error correction level (default M)\n"
       "  --terminal          draw it in the terminal as well\n"},
      {"send", "velmorant send FILE.mid|SONG.mwd [arrange options] [--server URL]", RunSend,
       "Sends a song to a phone: arranges it, uploads it to the transfer server and shows its "
       "download address as a QR code; Enter deletes the upload.",
       "  --server URL        the transfer server (default: transfer.conf of the user folder,\n"
       "                      else http://127.0.0.1:8080)\n"
       "  arrange options     for a song: as `velmorant arrange` takes them\n"},
      {"catalogue", "velmorant catalogue list [--search WORD] [--server URL] [--json] | velmorant catalogue get N -o SONG.mwd [--server URL] [--quiet]", RunCatalogue,
       "Lists the songs of the online song catalogue, or downloads one.",
       "  list                the songs of the online catalogue: row number and title\n"
       "                      (rows of sheet music are not shown)\n"
       "  --search WORD       only the songs whose title contains WORD\n"
       "  --json              the rows as JSON: row, title, file, store page\n"
       "  get N -o SONG.mwd   download the song of row N and write it as a song file\n"
       "  --server URL        the catalogue server (default: \"server = URL\" in catalogue.conf\n"
       "                      of the user folder, else http://127.0.0.1:8080)\n"
       "  --quiet             no progress bar\n"},
      {"sing-notes", "velmorant sing-notes FILE.mid|SONG.mwd [arrange options] [--json]", RunSingNotes,
       "Lists the syllables a singer sings: tick, length, note, kana, phonemes and consonant "
       "value of each.",
       "  --json              as JSON\n"
       "  arrange options     for a song: as `velmorant arrange` takes them\n"},
      {"sing", "velmorant sing FILE.mid|SONG.mwd -o OUT.wav [--singer N] [--voice-only] [--soundfont SF2] [--loudness LUFS|off] [--quiet] [arrange options]", RunSing,
       "Writes the sung performance of a song to a WAV file, faster than real time: the "
       "singing plug-in sings the melody with its lyrics over the accompaniment.",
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
       "Lists the singers of the voice database folder, which the global option --voice-folder "
       "DIR (before the command) names.",
       "  --json              as JSON\n"},
  };
  return commands;
}

// Only the first argument is looked up; any further ones are ignored. An unknown name is a usage
// error with exit code 2, while a known one prints the full usage, summary and details on stdout.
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

// Matches exact arguments only, so "--quiet=1" is not taken. Only the first occurrence is removed;
// a flag given twice leaves its second copy in `args` for the command to see.
bool TakeFlag(Args& args, const std::string& name) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == name) {
      args.erase(it);
      return true;
    }
  }
  return false;
}

// Accepts both `--name VALUE` and `--name=VALUE`, and the first argument matching either form
// wins. For example, {"--tempo=120", "x.mwd"} yields "120" and leaves {"x.mwd"}. The word after
// the name is taken whatever it is, so `--port --wav` stores "--wav" as the port.
bool TakeOption(Args& args, const std::string& name, std::string& value) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == name) {
      // The name as the last argument returns false and leaves `args` as they were, the same
      // result as when the option is absent.
      if (it + 1 == args.end()) return false;
      value = *(it + 1);
      args.erase(it, it + 2);
      return true;
    }
    // Needs at least one character after '=', so "--tempo=" matches neither form and the search
    // goes on.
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
    // Zero past the end, so a lone C2 as the last byte fails the range test below and is copied as
    // it is.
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
  // Each input byte yields at most one output byte, because a rejected byte becomes one '?' and an
  // accepted sequence is copied at its own length. The output is therefore never longer than the
  // input.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    // The sequence at `i` is decoded into `c`; `length` is the number of bytes it took, or 0 when
    // they are not UTF-8.
    const size_t length = DecodeUtf8(utf8.substr(i), c);
    // Not UTF-8, or a C0, DEL or C1 control: one '?' a byte.
    if (length == 0 || c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += '?';
      ++i;
    } else {
      // An accepted character keeps its original bytes. For example, in "a\x1b[31m" only the ESC
      // becomes '?', and "[31m" stays as text the terminal shows rather than obeys.
      out.append(utf8, i, length);
      i += length;
    }
  }
  return out;
}

// Meant to be returned straight from a command, since it returns kExitUsage. Only the one-line
// usage follows the message here; the summary and details are left to --help.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "velmorant: %s\n", message.c_str());
  if (g_running) PrintUsage(stderr, *g_running, false);
  return kExitUsage;
}

}  // namespace vmp::cli

namespace vmp::cli {
namespace {
// Null until main() sets it as its first step. ProgramArguments hands out the raw argv, program
// name, global options and command name included, unlike the Args a command receives.
char** g_argv = nullptr;
}  // namespace

char** ProgramArguments() { return g_argv; }

}  // namespace vmp::cli

int main(int argc, char** argv) {
  using namespace vmp::cli;
  g_argv = argv;
  // The program name is dropped; every later step works on this copy, and argv itself stays
  // untouched for ProgramArguments.
  Args args(argv + 1, argv + argc);
  std::string folder;
  // TakeOption scans every argument, so the three global options are removed wherever they appear,
  // after the command name too, and each only once. A command therefore never sees them.
  if (TakeOption(args, "--program-folder", folder)) vmp::SetProgramFolder(folder);
  // The voice folder serves the singing commands, which velmorant-tools carries out.
  if (TakeOption(args, "--voice-folder", folder)) {
#if VMP_CLI_TOOLS
    // Without VMP_CLI_TOOLS the option is still removed and its value read, but it has no effect.
    vmp::SetVoiceFolder(folder);
#endif
  }
  if (TakeOption(args, "--plugin-folder", folder)) {
#if VMP_CLI_TOOLS
    vmp::SetPluginFolder(folder);
#endif
  }
  // Nothing left but global options: the overview goes to stderr, since this is a usage error.
  if (args.empty()) {
    PrintOverview(stderr);
    return kExitUsage;
  }
  const std::string name = args.front();
  args.erase(args.begin());
  // Recognised only as the first remaining argument; after a command name it reaches the command
  // as an ordinary argument.
  if (name == "--version") {
    std::printf("velmorant %s\n", VMP_VERSION);
    return kExitOk;
  }
  // The rest goes to RunHelp, so `velmorant --help render` explains render just as `velmorant help
  // render` does.
  if (IsHelpFlag(name)) return RunHelp(args);
  g_running = FindCommand(name);
  if (!g_running) return UsageError("unknown command: " + name + " (try 'velmorant help')");
  // A --help or -h anywhere after the command wins before the command runs, even as an option's
  // value. `velmorant qr -h` therefore prints the usage of qr rather than drawing the text "-h".
  for (const std::string& arg : args) {
    if (IsHelpFlag(arg)) {
      PrintUsage(stdout, *g_running, true);
      return kExitOk;
    }
  }
  // The command gets the arguments after its own name, with the global options already removed.
  return g_running->run(args);
}
