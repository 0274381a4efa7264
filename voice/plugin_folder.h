// Where the singing plug-in lives: the plug-in folder setting. By default the folder the
// program was built into (<build>/lib/velmorant) when it holds the stand-in singer, else the
// installed one (<prefix>/lib/velmorant).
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
