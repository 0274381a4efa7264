// The song catalogue served by velmorant-server --catalogue DIR, and the tool that makes
// a catalogue folder from a folder of songs (--make-catalogue SONGS_DIR OUT_DIR).
//
// A catalogue folder holds:
//   music_list.csv   the list, Shift-JIS, one line per song with 5 columns: number,
//                    title, composer, the song file's name, the store page ("/store/N.html"
//                    or an absolute address)
//   songs/NAME       the song files named in column 3
//   store/NAME.html  the store pages (and index.html)
//
//   GET /music/music_get_list.php          -> the list; store addresses that begin with "/"
//                                             are given the server's public address
//   GET /music/music_get_file.php?fn=NAME  -> the song file named NAME in the list, 404 else
//   GET /store/NAME.html                   -> a store page of the folder, 404 else
//
// The folder is read once at start. Names in requests are only looked up in what was read
// then; they never become part of a path.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/http_server.h"

namespace vmp::server {

inline constexpr const char* kCatalogueListFile = "music_list.csv";
inline constexpr const char* kCatalogueSongFolder = "songs";
inline constexpr const char* kCatalogueStoreFolder = "store";
// Song files larger than this are not served (the player reads at most 262143 bytes).
inline constexpr size_t kCatalogueMaxSongBytes = 1 << 20;

class Catalogue {
 public:
  // Reads the folder's list and notes its song files and store pages. False with `error`
  // set when the list is missing or malformed; `warnings` gets rows whose file is missing.
  bool Load(const std::string& folder, std::string& error, std::vector<std::string>& warnings);
  // Makes the list as served, with store addresses under `publicUrl`.
  void Publish(const std::string& publicUrl);
  size_t ListBytes() const { return list_ ? list_->size() : 0; }
  // Adds the three routes (the list as last published).
  void AddRoutes(std::vector<HttpRoute>& routes) const;

  // The list as served: every row, cells quoted where needed, CR LF line ends.
  std::string ListReply(const std::string& publicUrl) const;
  size_t RowCount() const { return rows_.size(); }
  size_t SongCount() const { return songs_.size(); }

 private:
  std::vector<std::vector<std::string>> rows_;
  std::map<std::string, std::string> songs_;   // name in the list -> file
  std::map<std::string, std::string> stores_;  // page name -> file
  std::shared_ptr<const std::string> list_;    // the published list
};

// Makes a catalogue folder from the songs of `songsFolder` (.mwd files, by file name):
// copies each song the player can read, writes its row and its store page (title and
// credits from the song) and an index page. Progress and skipped files go to `log`.
// False with `error` set when the output cannot be written or no song was found.
bool MakeCatalogue(const std::string& songsFolder, const std::string& outFolder, std::string& error,
                   std::vector<std::string>& log);

// One list cell (Shift-JIS) as written, so that the list reader reads it back as one cell:
// a lead byte without its trail byte is dropped, control characters become blanks, a double
// quote an apostrophe (the list has no escape) and the first of two backslashes a
// full-width one (the reader reads a pair as a comma); at most 254 bytes; a cell holding a
// comma is put in double quotes.
std::string ListCell(const std::string& text);
// Text for HTML (UTF-8): & < > " ' escaped.
std::string HtmlEscape(const std::string& text);

}  // namespace vmp::server
