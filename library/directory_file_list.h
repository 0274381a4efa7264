// The entries of a folder that match a pattern, in a stable order (by file name, byte
// order), at most 29000; further entries are ignored. Names are kept relative to the folder.
#pragma once

#include <string>
#include <vector>

namespace vmp {

inline constexpr int kDirectoryMaxEntries = 29000;
// Each entry is a 260-byte block with its terminator: longer names are not listed.
inline constexpr int kDirectoryEntryBytes = 260;

class CDirectoryFileList {
 public:
  // Lists the folder's entries whose names match `pattern` ('*' and '?' wildcards, letters
  // of either case, as the platform's folder search matches). Folders that match are
  // listed like files; "." and ".." never are. A missing folder gives no entries.
  CDirectoryFileList(const std::string& folder, const std::string& pattern);

  int Count() const { return static_cast<int>(entries_.size()); }
  // The entry's name; empty outside the list.
  const std::string& Name(int index) const;
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  std::vector<std::string> entries_;
};

}  // namespace vmp
