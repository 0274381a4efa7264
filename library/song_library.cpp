#include "library/song_library.h"

#include <cstdio>
#include <cstring>  // strnlen
#include <filesystem>
#include <memory>

#include "library/directory_file_list.h"
#include "platform/folders.h"
#include "platform/sjis.h"
#include "song/musicxml_reader.h"
#include "song/song_data.h"

namespace vmp {

namespace {

std::string HeaderText(const char* field) {
  return std::string(field, strnlen(field, kHeaderTextBytes - 1));
}

void ListFolder(const std::string& libraryFolder, bool fromProgramFolder,
                const std::string& programFolder, std::vector<LibraryEntry>& out) {
  // Every name is listed, then the song files kept, so that one listing in one order covers
  // every song kind.
  CDirectoryFileList files(libraryFolder, "*");
  int kept = 0;
  for (int i = 0; i < files.Count() && kept < kLibraryMaxEntries; ++i) {
    const std::string& name = files.Name(i);
    if (!IsSongPath(name)) continue;
    ++kept;
    LibraryEntry entry;
    entry.fileName = name;
    entry.path = JoinPath(libraryFolder, name);
    std::string title, composer;
    if (!IsMusicXmlPath(name)) {
      if (fromProgramFolder) {
        PeekSongHeader(programFolder, kLibraryFolderName, name, title, composer);
      } else {
        PeekSongHeader(libraryFolder, "", name, title, composer);
      }
    }
    // A song without a readable title shows its file name.
    entry.title = title.empty() ? name : SjisToUtf8(title);
    out.push_back(std::move(entry));
  }
}

}  // namespace

bool PeekSongHeader(const std::string& folder, const std::string& subFolder,
                    const std::string& fileName, std::string& title, std::string& composer) {
  std::string path = folder.empty() ? ProgramFolder() : folder;
  if (!subFolder.empty()) path = JoinPath(path, subFolder);
  path = JoinPath(path, fileName);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return false;
  SongHeader header;
  static_assert(sizeof header == song_file::kHeaderSize);
  if (std::fseek(file.get(), static_cast<long>(song_file::kHeaderOffset), SEEK_SET) != 0 ||
      std::fread(&header, sizeof header, 1, file.get()) != 1) {
    return false;
  }
  title = HeaderText(header.title);
  composer = HeaderText(header.composer);
  return true;
}

std::vector<LibraryEntry> ListPersonalLibrary(const std::string& programFolder,
                                              const std::string& userFolder) {
  std::vector<LibraryEntry> entries;
  if (!programFolder.empty()) {
    ListFolder(JoinPath(programFolder, kLibraryFolderName), true, programFolder, entries);
  }
  if (!userFolder.empty()) {
    // The same folder reached both ways is listed once.
    std::error_code error;
    if (!programFolder.empty() &&
        std::filesystem::equivalent(JoinPath(programFolder, kLibraryFolderName),
                                    JoinPath(userFolder, kLibraryFolderName), error)) {
      return entries;
    }
    ListFolder(JoinPath(userFolder, kLibraryFolderName), false, programFolder, entries);
  }
  return entries;
}

}  // namespace vmp
