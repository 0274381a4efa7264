// The program folder (data, knowledge bases, settings) and the per-user folder.
#pragma once

#include <string>
#include <string_view>

namespace vmp {

// Joins with '/' unless `folder` is empty or already ends with '/'. A `name` that is an
// absolute path is returned as it is.
std::string JoinPath(std::string_view folder, std::string_view name);

// The folder captured at start-up, unless SetProgramFolder named one: the current directory
// when it holds the knowledge base, else the data folder of the installation the program
// runs from (<prefix>/share/velmorant for <prefix>/bin), else, for a program in its build
// tree, the data folder it was built with (so the programs run from anywhere in a build
// tree), else the current directory.
const std::string& ProgramFolder();
// The start-up rule of ProgramFolder with the given installed and built-in data folders
// (either may be empty).
std::string DefaultProgramFolder(std::string_view builtDataFolder,
                                 std::string_view installedDataFolder = {});
void SetProgramFolder(std::string_view folder);

// The folder of the running executable (from /proc/self/exe); empty when unknown.
std::string ExecutableFolder();
// <prefix>/share/velmorant when the running executable is <prefix>/bin/NAME and that folder
// holds the knowledge base; empty otherwise (a build tree, a copied binary).
std::string InstalledDataFolder();
// <prefix>/lib/velmorant of the same installation, where loadable modules are installed;
// empty when the program does not run from an installation.
std::string InstalledModuleFolder();
// Where the program writes the files it keeps beside its data (setup.ini, the phone file):
// the program folder, unless that is the installed data folder `installedDataFolder`
// (shared by every user, read-only), in which case the user folder.
std::string ProgramFilesFolder(std::string_view programFolder, std::string_view userFolder,
                               std::string_view installedDataFolder);

// $XDG_DATA_HOME (default ~/.local/share) joined with `name`, created with every missing
// level. Returns an empty string when it cannot be created.
std::string UserDataFolder(std::string_view name);
// UserDataFolder("VMP").
std::string UserFolder();

// Creates every missing folder of `path`, one level at a time. True when it exists after.
bool MakeFolders(std::string_view path);

}  // namespace vmp
