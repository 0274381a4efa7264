#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
}  // namespace

const std::string& ProgramFolder() {
  std::lock_guard lock(g_folderMutex);
  if (!g_programFolderSet) {
    g_programFolder = DefaultProgramFolder(VMP_BUILT_DATA_FOLDER);
    g_programFolderSet = true;
  }
  return g_programFolder;
}

std::string DefaultProgramFolder(std::string_view builtDataFolder) {
  char buffer[4096];
  std::string current = getcwd(buffer, sizeof buffer) ? buffer : ".";
  // The knowledge base marks a program folder.
  auto holdsData = [](const std::string& folder) {
    struct stat st{};
    return ::stat(JoinPath(folder, "PATTERN.DB").c_str(), &st) == 0;
  };
  if (holdsData(current) || builtDataFolder.empty()) return current;
  std::string built(builtDataFolder);
  return holdsData(built) ? built : current;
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
