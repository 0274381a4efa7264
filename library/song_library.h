// The personal library: the song files of the "Library" folder in the program folder and,
// after them, of the "Library" folder in the user folder (the program folder may be
// read-only once installed), each shown by the title in its song header.
#pragma once

#include <string>
#include <vector>

namespace vmp {

inline constexpr const char* kLibraryFolderName = "Library";
// Songs listed from each library folder; further files are not listed.
inline constexpr int kLibraryMaxEntries = 2000;
// The header texts are zero-terminated within this many bytes.
inline constexpr int kHeaderTextBytes = 64;

// Reads the song header of `folder`/`subFolder`/`fileName` (`programFolder` when `folder`
// is empty) and sets the title and the composer (Shift-JIS bytes, at most 63 each). When
// the file cannot be opened or is too short to hold a header, returns false and leaves
// both as they were.
bool PeekSongHeader(const std::string& folder, const std::string& subFolder,
                    const std::string& fileName, std::string& title, std::string& composer);

struct LibraryEntry {
  std::string path;      // the song file to load
  std::string fileName;  // its name inside its library folder
  std::string title;     // UTF-8 text for the list: the header title, else the file name
};

// The songs (.mwd and MusicXML lead sheets) of "Library" under the program folder, by file
// name, the first kLibraryMaxEntries; then those of "Library" under the user folder, the
// same way. Missing folders give no entries. MusicXML files are shown by their file name.
std::vector<LibraryEntry> ListPersonalLibrary(const std::string& programFolder,
                                              const std::string& userFolder);

}  // namespace vmp
