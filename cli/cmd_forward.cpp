// The commands of the singing voice, the phone transfer and the catalogue are carried out by
// velmorant-tools, the same command line with those libraries linked in (MeCab, libcurl,
// libpng, the sound card's wave output). `velmorant` itself links none of them, so that every
// other command starts as fast as the program can: each of these entries starts the tools
// program in place of this one, with the same arguments.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "platform/folders.h"

namespace vmp::cli {
namespace {

int ForwardToTools(const Args&) {
  const std::string tools = ExecutableFolder() + "/velmorant-tools";
  char** argv = ProgramArguments();
  argv[0] = const_cast<char*>(tools.c_str());
  execv(tools.c_str(), argv);
  std::fprintf(stderr, "velmorant: this command is carried out by %s, which cannot be started: %s\n",
               tools.c_str(), std::strerror(errno));
  return kExitFailure;
}

}  // namespace

int RunQr(const Args& args) { return ForwardToTools(args); }
int RunSend(const Args& args) { return ForwardToTools(args); }
int RunCatalogue(const Args& args) { return ForwardToTools(args); }
int RunPluginInfo(const Args& args) { return ForwardToTools(args); }
int RunSingNotes(const Args& args) { return ForwardToTools(args); }
int RunSingers(const Args& args) { return ForwardToTools(args); }
int RunSing(const Args& args) { return ForwardToTools(args); }

}  // namespace vmp::cli
