#include "voice/plugin_folder.h"

#include <filesystem>

#include "platform/folders.h"

namespace vmp {

namespace {
std::string g_pluginFolder;
}

std::string DefaultPluginFolder() {
  // An installed program uses the modules of its own installation, wherever it was moved.
  std::string installed = InstalledModuleFolder();
  if (!installed.empty()) return installed;
  std::error_code error;
  if (std::filesystem::exists(JoinPath(VMP_BUILT_PLUGIN_FOLDER, kSingingPluginName), error)) {
    return VMP_BUILT_PLUGIN_FOLDER;
  }
  return VMP_INSTALLED_PLUGIN_FOLDER;
}

const std::string& PluginFolder() {
  if (g_pluginFolder.empty()) g_pluginFolder = DefaultPluginFolder();
  return g_pluginFolder;
}

void SetPluginFolder(const std::string& folder) { g_pluginFolder = folder; }

std::string SingingPluginPath() { return JoinPath(PluginFolder(), kSingingPluginName); }

}  // namespace vmp
