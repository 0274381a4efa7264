#include "library/directory_file_list.h"

#include <dirent.h>
#include <fnmatch.h>

#include <algorithm>

namespace vmp {

CDirectoryFileList::CDirectoryFileList(const std::string& folder, const std::string& pattern)
    : folder_(folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.size() >= static_cast<size_t>(kDirectoryEntryBytes)) continue;
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    entries_.push_back(name);
  }
  closedir(dir);
  // The platform's own order is arbitrary: sort first, then keep the first 29000.
  std::sort(entries_.begin(), entries_.end());
  if (entries_.size() > static_cast<size_t>(kDirectoryMaxEntries)) {
    entries_.resize(kDirectoryMaxEntries);
  }
}

const std::string& CDirectoryFileList::Name(int index) const {
  static const std::string empty;
  if (index < 0 || index >= Count()) return empty;
  return entries_[static_cast<size_t>(index)];
}

}  // namespace vmp
