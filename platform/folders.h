// The program folder (data, knowledge bases, settings) and the per-user folder.
#pragma once

#include <string>
#include <string_view>

namespace vmp {

// Joins with '/' unless `folder` is empty or already ends with '/'. A `name` that is an
// absolute path is returned as it is.
std::string JoinPath(std::string_view folder, std::string_view name);

// The folder captured at start-up, unless SetProgramFolder named one: the current directory,
// or the data folder the program was built with when only that one holds the knowledge base
// (so the programs run from anywhere in a build tree).
const std::string& ProgramFolder();
// The start-up rule of ProgramFolder with the given built-in data folder.
std::string DefaultProgramFolder(std::string_view builtDataFolder);
void SetProgramFolder(std::string_view folder);

// $XDG_DATA_HOME (default ~/.local/share) joined with `name`, created with every missing
// level. Returns an empty string when it cannot be created.
std::string UserDataFolder(std::string_view name);
// UserDataFolder("VMP").
std::string UserFolder();

// Creates every missing folder of `path`, one level at a time. True when it exists after.
bool MakeFolders(std::string_view path);

}  // namespace vmp
