// Where the singing plug-in lives: the plug-in folder setting. By default the module folder
// of the installation the program runs from (<prefix>/lib/velmorant), else the folder it was
// built into (<build>/lib/velmorant) when that holds the stand-in singer, else the configured
// install prefix's.
#pragma once

#include <string>

namespace vmp {

inline constexpr const char* kSingingPluginName = "velmorant-singer.so";

// Any thread after start-up; SetPluginFolder only during start-up.
const std::string& PluginFolder();
void SetPluginFolder(const std::string& folder);
std::string DefaultPluginFolder();
// PluginFolder() joined with the stand-in singer's file name.
std::string SingingPluginPath();

}  // namespace vmp
