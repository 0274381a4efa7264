// The commands that play or render sound, list ports, sing, transfer to a phone or reach the
// catalogue are carried out by velmorant-tools, the same command line with those libraries
// linked in (the audio module, MeCab, libcurl, libpng, libzip). `velmorant` itself is one
// statically linked file that loads no shared library, so that every other command starts as
// fast as a process can: each of these entries starts the tools program in place of this one,
// with the same arguments.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "platform/folders.h"
#include "song/detail/zip_library.h"

namespace vmp::cli {
namespace {

std::string ToolsPath() { return ExecutableFolder() + "/velmorant-tools"; }

// Replaces this process by velmorant-tools with the same arguments; returns only on failure,
// with errno set.
void ExecTools() {
  const std::string tools = ToolsPath();
  char** argv = ProgramArguments();
  argv[0] = const_cast<char*>(tools.c_str());
  std::fflush(nullptr);
  execv(tools.c_str(), argv);
}

int ForwardToTools(const Args&) {
  ExecTools();
  std::fprintf(stderr, "velmorant: this command is carried out by %s, which cannot be started: %s\n",
               ToolsPath().c_str(), std::strerror(errno));
  return kExitFailure;
}

}  // namespace

int RunPorts(const Args& args) { return ForwardToTools(args); }
int RunRender(const Args& args) { return ForwardToTools(args); }
int RunPlay(const Args& args) { return ForwardToTools(args); }
int RunQr(const Args& args) { return ForwardToTools(args); }
int RunSend(const Args& args) { return ForwardToTools(args); }
int RunCatalogue(const Args& args) { return ForwardToTools(args); }
int RunPluginInfo(const Args& args) { return ForwardToTools(args); }
int RunSingNotes(const Args& args) { return ForwardToTools(args); }
int RunSingers(const Args& args) { return ForwardToTools(args); }
int RunSing(const Args& args) { return ForwardToTools(args); }

}  // namespace vmp::cli

namespace vmp::detail {

// A compressed MusicXML file (.mxl) is found only once a command reads its input: the whole
// command then starts over in velmorant-tools, which opens archives with libzip. Nothing has
// been written by then: every command reads its input before it writes anything.
const ZipLibrary* Zip(std::string& error) {
  cli::ExecTools();
  error = "compressed MusicXML is read by " + cli::ToolsPath() + ", which cannot be started: " +
          std::strerror(errno);
  return nullptr;
}

}  // namespace vmp::detail
