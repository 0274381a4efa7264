// The online song catalogue's list: the server's comma-separated reply read with the list
// reader (5 columns), and the rows the catalogue window shows for an optional search word.
//
// A row's column 1 is the title, column 3 the song file's name on the server, column 4 the
// address of its store page. Rows whose title begins with "（楽譜）" (sheet music) are never
// shown; a title beginning with the full-width asterisk is shown without it. Texts stay
// Shift-JIS bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/list_file.h"

namespace vmp {

inline constexpr const char* kCatalogueListPath = "/music/music_get_list.php";
inline constexpr const char* kCatalogueFilePath = "/music/music_get_file.php?fn=";
inline constexpr int kCatalogueColumns = 5;
inline constexpr int kCatalogueTitleColumn = 1;
inline constexpr int kCatalogueFileColumn = 3;
inline constexpr int kCatalogueStoreColumn = 4;
// The search word keeps at most this many bytes (its field is char[1024]).
inline constexpr size_t kCatalogueSearchBytes = 1023;

// Shift-JIS "（楽譜）" and "＊".
inline constexpr std::string_view kSheetMusicPrefix = "\x81\x69\x8A\x79\x95\x88\x81\x6A";
inline constexpr std::string_view kFullWidthAsterisk = "\x81\x96";

// The catalogue server's list address: `server` (scheme://host[:port]) and the list path.
std::string CatalogueListAddress(const std::string& server);
// The song file's address, its name percent-encoded (every byte but A-Z a-z 0-9 - . _ ~),
// so that no name can change the request's path or add parameters.
std::string CatalogueSongAddress(const std::string& server, std::string_view fileName);
std::string PercentEncode(std::string_view text);

// True when `word` occurs in `text` starting on a character boundary (a double-byte
// character is never matched by its trail byte and the next lead byte). An empty word
// occurs everywhere.
bool SjisContains(std::string_view text, std::string_view word);

// The search word as kept: at most kCatalogueSearchBytes bytes of the text, never
// splitting a double-byte character.
std::string CatalogueSearchWord(std::string_view sjis);

// One shown entry: the list row it stands for and its title as shown.
struct CatalogueEntry {
  int row;
  std::string title;  // Shift-JIS
};

class CCatalogueList {
 public:
  // Parses a downloaded list (GNLL reports go to the sink as usual; `address` stands for
  // the path in them). Rows kept before a failure stay.
  CCatalogueList(std::span<const uint8_t> reply, const std::string& address);

  int RowCount() const { return list_.RowCount(); }
  const std::string& Title(int row) const { return list_.Cell(row, kCatalogueTitleColumn); }
  const std::string& FileName(int row) const { return list_.Cell(row, kCatalogueFileColumn); }
  const std::string& StoreAddress(int row) const { return list_.Cell(row, kCatalogueStoreColumn); }
  const CListFile& Cells() const { return list_; }

  // The rows to show, in list order, for a search word (empty: every row).
  std::vector<CatalogueEntry> Entries(std::string_view searchWord) const;

 private:
  CListFile list_;
};

// The title as shown: without one leading full-width asterisk.
std::string ShownTitle(std::string_view title);

}  // namespace vmp
