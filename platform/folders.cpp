#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace vmp {

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

namespace {
std::mutex g_folderMutex;
std::string g_programFolder;
bool g_programFolderSet = false;

bool HoldsData(const std::string& folder) {
  // The knowledge base marks a program folder.
  struct stat st{};
  return !folder.empty() && ::stat(JoinPath(folder, "PATTERN.DB").c_str(), &st) == 0;
}

bool SameFolder(std::string_view a, std::string_view b) {
  struct stat first{}, second{};
  return ::stat(std::string(a).c_str(), &first) == 0 && S_ISDIR(first.st_mode) &&
         ::stat(std::string(b).c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The executable's folder joined with a path relative to the install's bin folder, with
// "dir/.." steps folded so that the result reads as the installed path.
std::string FromExecutableFolder(std::string_view relative) {
  std::string path = ExecutableFolder();
  if (path.empty()) return path;
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    const std::string_view step = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (step == "..") {
      const size_t cut = path.find_last_of('/');
      path.resize(cut == 0 || cut == std::string::npos ? 1 : cut);
    } else if (!step.empty() && step != ".") {
      path = JoinPath(path, step);
    }
  }
  return path;
}

// True for the build's own programs (and tests); an installed or copied program does not
// fall back on the data folder of the tree it was built from.
bool RunsFromBuildTree() {
  char resolved[PATH_MAX];
  if (!realpath(VMP_BUILT_BINARY_FOLDER, resolved)) return false;
  const std::string tree = JoinPath(resolved, "");
  return ExecutableFolder().rfind(tree, 0) == 0;
}

}  // namespace

const std::string& ProgramFolder() {
  std::lock_guard lock(g_folderMutex);
  if (!g_programFolderSet) {
    g_programFolder = DefaultProgramFolder(RunsFromBuildTree() ? VMP_BUILT_DATA_FOLDER : "",
                                           InstalledDataFolder());
    g_programFolderSet = true;
  }
  return g_programFolder;
}

std::string DefaultProgramFolder(std::string_view builtDataFolder,
                                 std::string_view installedDataFolder) {
  char buffer[4096];
  std::string current = getcwd(buffer, sizeof buffer) ? buffer : ".";
  if (HoldsData(current)) return current;
  for (std::string_view candidate : {installedDataFolder, builtDataFolder}) {
    if (HoldsData(std::string(candidate))) return std::string(candidate);
  }
  return current;
}

std::string ExecutableFolder() {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  std::string path(buffer, static_cast<size_t>(length));
  const size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return {};
  path.resize(cut == 0 ? 1 : cut);
  return path;
}

std::string InstalledDataFolder() {
  std::string folder = FromExecutableFolder(VMP_DATA_FROM_BIN);
  return HoldsData(folder) ? folder : std::string();
}

std::string InstalledModuleFolder() {
  return InstalledDataFolder().empty() ? std::string() : FromExecutableFolder(VMP_MODULES_FROM_BIN);
}

std::string ProgramFilesFolder(std::string_view programFolder, std::string_view userFolder,
                               std::string_view installedDataFolder) {
  if (!installedDataFolder.empty() && SameFolder(programFolder, installedDataFolder)) {
    return std::string(userFolder);
  }
  return std::string(programFolder);
}

void SetProgramFolder(std::string_view folder) {
  std::lock_guard lock(g_folderMutex);
  g_programFolder = folder;
  g_programFolderSet = true;
}

bool MakeFolders(std::string_view path) {
  if (path.empty()) return false;
  std::string current;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    current.assign(path.substr(0, next));
    if (!current.empty()) {
      if (mkdir(current.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    pos = next + 1;
  }
  struct stat st{};
  return stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string UserDataFolder(std::string_view name) {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = JoinPath(home, ".local/share");
  } else {
    base = "/tmp";
  }
  std::string folder = JoinPath(base, name);
  return MakeFolders(folder) ? folder : std::string();
}

std::string UserFolder() { return UserDataFolder("VMP"); }

}  // namespace vmp
