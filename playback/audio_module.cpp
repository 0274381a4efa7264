// Loads the audio module (see detail/audio_module.h) on first use.
#include "playback/detail/audio_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>

#include "platform/folders.h"

namespace vmp::detail {
namespace {

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string_view Parent(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

struct LoadedModule {
  const AudioModuleTable* table = nullptr;
  std::string error;
};

LoadedModule Load() {
  LoadedModule loaded;
  const std::vector<std::string> folders =
      AudioModuleFolders(ExecutablePath(), VMP_AUDIO_MODULE_BUILD_FOLDER, VMP_BUILD_TREE);
  for (const std::string& folder : folders) {
    const std::string path = JoinPath(folder, kAudioModuleFile);
    if (access(path.c_str(), F_OK) != 0) continue;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* reason = dlerror();
      loaded.error = reason ? reason : path;
      return loaded;
    }
    auto entry = reinterpret_cast<AudioModuleEntry>(dlsym(handle, kAudioModuleEntry));
    const AudioModuleTable* table = entry ? entry() : nullptr;
    if (!table || table->version != kAudioModuleVersion ||
        table->tableSize != sizeof(AudioModuleTable)) {
      // A module from another build: its types need not match this program's.
      dlclose(handle);
      loaded.error = path + ": not this program's audio module";
      return loaded;
    }
    loaded.table = table;  // never unloaded: open ports run its code
    return loaded;
  }
  loaded.error = std::string(kAudioModuleFile) + " not found";
  return loaded;
}

}  // namespace

std::vector<std::string> AudioModuleFolders(std::string_view executable,
                                            std::string_view builtModuleFolder,
                                            std::string_view buildTree) {
  std::vector<std::string> folders;
  const std::string_view binFolder = Parent(executable);
  if (!binFolder.empty()) folders.push_back(std::string(binFolder) + "/../lib/velmorant");
  // The build's own folder serves only programs inside the build tree: an installed program
  // must not load whatever a later file at that path holds.
  if (!builtModuleFolder.empty() && !buildTree.empty() && !executable.empty()) {
    std::string tree = RealPath(std::string(buildTree));
    if (tree.empty()) tree = buildTree;
    if (executable.size() > tree.size() && executable.compare(0, tree.size(), tree) == 0 &&
        executable[tree.size()] == '/') {
      folders.emplace_back(builtModuleFolder);
    }
  }
  return folders;
}

const AudioModuleTable* AudioModule(std::string* error) {
  static const LoadedModule loaded = Load();
  if (!loaded.table && error) *error = loaded.error;
  return loaded.table;
}

}  // namespace vmp::detail
