// velmorant: the command-line front end. Global options come before the sub-command:
//   --program-folder DIR   data folder (knowledge bases, dictionaries, Library, setup.ini)
//   --voice-folder DIR     the singers' voice database folder ("voice.map", voice files)
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "platform/folders.h"
#include "voice/vocalist_list.h"

namespace vmp::cli {

int RunHelp(const Args&);

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"help", "velmorant help", RunHelp},
      {"styles", "velmorant styles [--genre N] [--json] [--seed N] | velmorant styles --show G.S [--json]", RunStyles},
      {"info", "velmorant info SONG.mwd [--json]", RunInfo},
      {"ports", "velmorant ports [--play] [--port SPEC] [--wav OUT.wav] [--soundfont SF2] [--audio-driver NAME]", RunPorts},
      {"midi", "velmorant midi dump FILE.mid [--json] | midi convert IN.mid OUT.mid [--format 0|1] [--division N]", RunMidi},
      {"arrange", "velmorant arrange SONG.mwd -o OUT.mid [--genre G] [--style S | --style-name NAME] [--tempo BPM] [--from BAR --to BAR] [--guide PROGRAM|none] [--interlude PROGRAM|none] [--main PROGRAM] [--sub PROGRAM] [--seed N] [--engine-only]", RunArrange},
      {"render", "velmorant render FILE.mid|SONG.mwd -o OUT.wav [--soundfont SF2] [arrange options]", RunRender},
      {"play", "velmorant play FILE.mid|SONG.mwd [--port SPEC] [--wav OUT.wav] [--soundfont SF2] [arrange options]", RunPlay},
      {"sing-notes", "velmorant sing-notes FILE.mid|SONG.mwd [arrange options] [--json]", RunSingNotes},
      {"singers", "velmorant [--voice-folder DIR] singers [--json]", RunSingers},
  };
  return commands;
}

int RunHelp(const Args&) {
  std::printf("usage: velmorant [--program-folder DIR] [--voice-folder DIR] COMMAND [ARGS]\n\ncommands:\n");
  for (const Command& c : Commands()) std::printf("  %s\n", c.usage);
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
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "velmorant: %s\n", message.c_str());
  return kExitUsage;
}

}  // namespace vmp::cli

int main(int argc, char** argv) {
  using namespace vmp::cli;
  Args args(argv + 1, argv + argc);
  std::string folder;
  if (TakeOption(args, "--program-folder", folder)) vmp::SetProgramFolder(folder);
  if (TakeOption(args, "--voice-folder", folder)) vmp::SetVoiceFolder(folder);
  if (args.empty()) return RunHelp(args), kExitUsage;
  std::string name = args.front();
  args.erase(args.begin());
  for (const Command& c : Commands()) {
    if (name == c.name) return c.run(args);
  }
  return UsageError("unknown command: " + name + " (try 'velmorant help')");
}
