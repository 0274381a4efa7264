/*
 * Serves a song catalogue over HTTP and also builds one from a folder of .mwd songs.
 * Catalogue::Load reads the list file, keeps every row, maps each usable song file name to its
 * path under the songs folder and gathers the store pages. Publish renders the rows into the
 * Shift_JIS CSV reply. AddRoutes registers GET handlers for that list, for song files chosen by
 * the "fn" parameter, and for store pages. The list route answers an empty body until Publish has
 * run, so Load and then Publish come before serving. MakeCatalogue goes the other way: it copies
 * readable songs under unique plain names and writes one store page per song, an index page and
 * the list; ListCell and HtmlEscape shape text for the list and the pages.
 */
#include "server/catalogue_server.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/services.h"
#include "library/catalogue.h"
#include "library/list_file.h"
#include "platform/sjis.h"
#include "song/song_data.h"

namespace vmp::server {
namespace {

namespace fs = std::filesystem;

// A song file's name in the list: one name inside the songs folder (no folder part, no
// dots alone, no control characters). Any other byte may be used; requests carry it
// percent-encoded.
bool IsSongFileName(const std::string& name) {
  // "." and ".." are refused because, joined to the songs folder, they would name that folder or
  // its parent rather than a file.
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (const char c : name) {
    // Bytes from 0x80 up pass, so Shift_JIS names are accepted; a slash or backslash could reach
    // into another folder.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

// Names the catalogue maker gives song files and store pages: letters, digits, '.', '_'
// and '-' only.
bool IsPlainName(const std::string& name, size_t maxBytes) {
  if (name.empty() || name.size() > maxBytes || name == "." || name == "..") return false;
  for (const char c : name) {
    // ASCII only: "12.html" and "a-b_c.mwd" pass, while "a b.html" or any Shift_JIS name fails.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool IsRegularFile(const fs::path& path, uintmax_t maxBytes) {
  std::error_code ec;
  // A size that cannot be read sets ec, which the last test catches, so the file is refused.
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) <= maxBytes && !ec;
}

void NotFound(HttpResponse& res) { res.Text(404, "not found"); }

// A catalogue file as the answer's body, sent from the open file: when it is a regular
// file within the size limit.
bool SendRegularFile(const std::string& path, const char* type, HttpResponse& res) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || !res.SendFile(fd, type)) return false;
  // The size is checked on the file actually opened, so a file that grew past the limit since Load
  // is refused; the response is reset so the caller's 404 starts from an empty one.
  if (res.fileBytes > kCatalogueMaxSongBytes) {
    res = HttpResponse();
    return false;
  }
  return true;
}

std::string Utf8Field(std::string_view sjis) { return SjisToUtf8(sjis); }

bool WriteText(const fs::path& path, const std::string& text) {
  return WriteFile(path.string(), std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The note under #purchase stays hidden until the URL fragment targets it, so the buy link works
// without any script.
constexpr const char* kPageStyle =
    "body{font-family:sans-serif;background:#204020;color:#7fff7f;margin:2em}"
    "a{color:#bfffbf}.buy{display:inline-block;padding:.5em 1.5em;background:#7fff00;color:#204020;"
    "text-decoration:none;border-radius:4px}#purchase{display:none}#purchase:target{display:block}";

// The title goes in unescaped, so callers pass text that is already escaped or fixed.
std::string PageHead(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
         "</title>\n<style>" + kPageStyle + "</style>\n</head>\n<body>\n";
}

struct MadeSong {
  std::string number, fileName, title, composer, lyricist;  // texts in UTF-8
  int tempo = 0, beatsPerBar = 0, bars = 0;
};

std::string StorePage(const MadeSong& song) {
  const std::string title = HtmlEscape(song.title);
  // The page's title is the song's title: the store view's caption and history show it.
  std::string page = PageHead(title);
  page += "<h1>" + title + "</h1>\n<p>";
  if (!song.composer.empty()) page += "作曲：" + HtmlEscape(song.composer) + "<br>\n";
  if (!song.lyricist.empty()) page += "作詞：" + HtmlEscape(song.lyricist) + "<br>\n";
  page += "テンポ " + std::to_string(song.tempo) + " ・ " + std::to_string(song.beatsPerBar) + "拍子 ・ " +
          std::to_string(song.bars) + "小節</p>\n";
  // The button only reveals a note: this store sells nothing.
  page += "<p><a class=\"buy\" href=\"#purchase\">購入する</a></p>\n"
          "<p id=\"purchase\">これは見本のストアです。購入の手続きは行われません。</p>\n"
          "<p><a href=\"index.html\">曲の一覧へ</a></p>\n</body>\n</html>\n";
  return page;
}

// song.number is decimal digits, so the link needs no escaping; it points at the "<number>.html"
// pages that MakeCatalogue writes.
std::string IndexPage(const std::vector<MadeSong>& songs) {
  std::string page = PageHead("ソングストア");
  page += "<h1>ソングストア</h1>\n<ul>\n";
  for (const MadeSong& song : songs) {
    page += "<li><a href=\"" + song.number + ".html\">" + HtmlEscape(song.title) + "</a></li>\n";
  }
  return page + "</ul>\n</body>\n</html>\n";
}

}  // namespace

// Copies text into one list cell of at most kListCellBytes bytes, never splitting a two-byte
// Shift_JIS character: if only one byte of room is left, the pair is dropped and the cell ends.
std::string ListCell(const std::string& text) {
  std::string cell;
  cell.reserve(text.size());
  for (size_t i = 0; i < text.size() && cell.size() < static_cast<size_t>(kListCellBytes);) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (IsSjisLeadByte(b)) {
      // A lead byte without its trail byte is no character; the reader would take it with
      // the delimiter after it.
      if (i + 1 < text.size() && IsSjisTrailByte(static_cast<unsigned char>(text[i + 1]))) {
        if (cell.size() + 2 > static_cast<size_t>(kListCellBytes)) break;
        cell.append(text, i, 2);
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    // Each control byte becomes one blank, so the row stays on one line.
    if (b < 0x20 || b == 0x7F) {
      cell += ' ';  // line ends and other controls
    } else if (b == '"') {
      cell += '\'';  // the list has no escape for a quote
    } else if (b == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      cell += "\x81\x5F";  // a pair of backslashes would read as a comma: the first becomes ＼
    } else {
      cell += static_cast<char>(b);
    }
    ++i;
  }
  // Quotes were already turned into apostrophes, so wrapping the cell in quotes needs no escaping
  // inside.
  if (cell.find(',') == std::string::npos) return cell;
  return "\"" + cell + "\"";
}

// Escapes the five characters that matter in text and attribute values; bytes from 0x80 up pass
// unchanged, so UTF-8 text stays whole.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c; break;
    }
  }
  return out;
}

bool Catalogue::Load(const std::string& folder, std::string& error, std::vector<std::string>& warnings) {
  std::error_code ec;
  const fs::path root = fs::absolute(folder, ec);
  const fs::path listPath = root / kCatalogueListFile;
  if (!fs::is_regular_file(listPath, ec)) {
    error = "no catalogue list " + listPath.string();
    return false;
  }
  if (listPath.string().size() >= static_cast<size_t>(kListPathBytes)) {
    error = "the catalogue folder's path is too long (the list path must stay below 260 bytes)";
    return false;
  }
  CListFile list(listPath.string(), kCatalogueColumns, ',');
  if (!list.Complete()) {
    error = "the catalogue list " + listPath.string() + " is malformed (see the message above)";
    return false;
  }
  // The old rows, songs and pages are cleared only after the new list parsed, so a failed Load
  // keeps the previous catalogue.
  rows_.clear();
  songs_.clear();
  stores_.clear();
  for (int r = 0; r < list.RowCount(); ++r) {
    std::vector<std::string> row;
    // Every row keeps all kCatalogueColumns cells, so ListReply indexes them without checks.
    for (int c = 0; c < kCatalogueColumns; ++c) row.push_back(list.Cell(r, c));
    const std::string& name = row[kCatalogueFileColumn];
    const fs::path song = root / kCatalogueSongFolder / name;
    // A row whose song file is missing or too large stays in the list; only songs_ lacks it, so
    // the file route answers 404. An empty name gives no warning.
    if (IsSongFileName(name) && IsRegularFile(song, kCatalogueMaxSongBytes)) {
      songs_[name] = song.string();
    } else if (!name.empty()) {
      warnings.push_back("row " + std::to_string(r + 1) + ": no song file " + kCatalogueSongFolder + "/" +
                         Utf8Field(name) + " (at most " + std::to_string(kCatalogueMaxSongBytes) + " bytes)");
    }
    rows_.push_back(std::move(row));
  }
  // With the error_code form, a store folder that cannot be opened simply yields no pages.
  for (const auto& entry : fs::directory_iterator(root / kCatalogueStoreFolder, ec)) {
    const std::string name = entry.path().filename().string();
    // The length test excludes a bare ".html"; the 64-byte plain-name rule is the same one the
    // store route applies to request paths.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0 && IsPlainName(name, 64) &&
        IsRegularFile(entry.path(), kCatalogueMaxSongBytes)) {
      stores_[name] = entry.path().string();
    }
  }
  return true;
}

std::string Catalogue::ListReply(const std::string& publicUrl) const {
  std::string out;
  for (const auto& row : rows_) {
    for (int c = 0; c < kCatalogueColumns; ++c) {
      std::string cell = row[static_cast<size_t>(c)];
      // A store cell such as "/store/3.html" becomes publicUrl + "/store/3.html"; cells without a
      // leading '/' are sent as they are.
      if (c == kCatalogueStoreColumn && !cell.empty() && cell[0] == '/') cell = publicUrl + cell;
      if (c > 0) out += ',';
      out += ListCell(cell);
    }
    out += "\r\n";
  }
  return out;
}

void Catalogue::Publish(const std::string& publicUrl) {
  // The reply is built once; the shared pointer lets each response hold it without copying the
  // string, and a later Publish replaces it while earlier responses keep the old one.
  list_ = std::make_shared<const std::string>(ListReply(publicUrl));
}

void Catalogue::AddRoutes(std::vector<HttpRoute>& routes) const {
  // The handlers capture this, so the Catalogue must outlive the routes.
  routes.push_back(HttpRoute{"GET", [](const std::string& path) { return path == kCatalogueListPath; }, 0,
                             [this](const HttpRequest&, HttpResponse& res) {
                               res.status = 200;
                               res.contentType = "text/csv; charset=Shift_JIS";
                               res.headers.emplace_back("Cache-Control", "no-store");
                               res.sharedBody = list_ ? list_ : std::make_shared<const std::string>();
                             }});
  routes.push_back(HttpRoute{"GET", [](const std::string& path) { return path == "/music/music_get_file.php"; }, 0,
                             [this](const HttpRequest& req, HttpResponse& res) {
                               std::string name;
                               // The name is only a key into songs_, so only files listed and
                               // found at Load are served; the request text never becomes a path.
                               const auto found = req.Param("fn", name) ? songs_.find(name) : songs_.end();
                               if (found == songs_.end() || !SendRegularFile(found->second, "application/octet-stream", res)) {
                                 NotFound(res);
                               }
                             }});
  routes.push_back(HttpRoute{
      "GET", [](const std::string& path) { return path.rfind("/store/", 0) == 0 && IsPlainName(path.substr(7), 64); }, 0,
      [this](const HttpRequest& req, HttpResponse& res) {
        const auto found = stores_.find(req.path.substr(7));
        if (found == stores_.end() || !SendRegularFile(found->second, "text/html; charset=utf-8", res)) {
          NotFound(res);
          return;
        }
        // The pages run no script and load nothing from elsewhere.
        res.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
      }});
}

bool MakeCatalogue(const std::string& songsFolder, const std::string& outFolder, std::string& error,
                   std::vector<std::string>& log) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(songsFolder, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) && ExtensionOf(name) == "mwd") files.push_back(entry.path());
  }
  if (ec) {
    error = "cannot list " + songsFolder + ": " + ec.message();
    return false;
  }
  // Sorting by path gives the same numbers for the same folder on every run.
  std::sort(files.begin(), files.end());
  const fs::path out(outFolder);
  // Errors here are ignored; the is_directory checks below decide.
  fs::create_directories(out / kCatalogueSongFolder, ec);
  fs::create_directories(out / kCatalogueStoreFolder, ec);
  if (!fs::is_directory(out / kCatalogueSongFolder) || !fs::is_directory(out / kCatalogueStoreFolder)) {
    error = "cannot create " + outFolder;
    return false;
  }
  std::vector<MadeSong> songs;
  std::set<std::string> names;
  std::string list;
  for (const fs::path& file : files) {
    if (songs.size() >= static_cast<size_t>(kListMaxRows - 1)) {
      log.push_back("the list is full: the remaining songs are left out");
      break;
    }
    std::vector<uint8_t> bytes;
    // The raw bytes are kept so that the song is copied unchanged; CSongData parses the file
    // separately to check and describe it.
    if (!ReadWholeFile(file.string(), bytes, kCatalogueMaxSongBytes)) {
      log.push_back("skipped " + file.string() + ": cannot be read or larger than 1 MB");
      continue;
    }
    int bars = 0, beats = 0, key = 0;
    CSongData data(file.string(), bars, beats, key);
    if (data.ReadResult() != SongReadResult::Read) {
      log.push_back("skipped " + file.string() + ": not a song the player reads");
      continue;
    }
    MadeSong song;
    // Numbers count accepted songs only, so skipped files leave no gaps.
    song.number = std::to_string(songs.size() + 1);
    // One name per song: a name already given (also one made here for an earlier song)
    // is never given again.
    std::string fileName = file.filename().string();
    // For song 3 named "my song.mwd" the space fails the test, giving "song3.mwd"; if that is
    // taken, "song3-2.mwd" follows, and so on.
    for (int n = 1; !IsPlainName(fileName, 100) || names.count(fileName); ++n) {
      fileName = "song" + song.number + (n > 1 ? "-" + std::to_string(n) : std::string()) + ".mwd";
    }
    names.insert(fileName);
    song.fileName = fileName;
    const std::string titleSjis(FieldText(data.header.title));
    const std::string composerSjis(FieldText(data.header.composer));
    // A song without a title is named after its file stem.
    song.title = titleSjis.empty() ? file.stem().string() : Utf8Field(titleSjis);
    song.composer = Utf8Field(composerSjis);
    song.lyricist = Utf8Field(FieldText(data.header.lyricist));
    song.tempo = data.header.tempo;
    song.beatsPerBar = data.beatsPerBar;
    song.bars = data.bars;
    if (!WriteFile((out / kCatalogueSongFolder / fileName).string(), bytes) ||
        !WriteText(out / kCatalogueStoreFolder / (song.number + ".html"), StorePage(song))) {
      error = "cannot write into " + outFolder;
      return false;
    }
    // The list stays in Shift_JIS: the song's own title bytes when present, otherwise the stem
    // converted back.
    const std::string title = titleSjis.empty() ? Utf8ToSjis(song.title) : titleSjis;
    // The store cell starts with '/', which ListReply completes with the public URL when serving.
    list += song.number + "," + ListCell(title) + "," + ListCell(composerSjis) + "," + ListCell(fileName) +
            ",/store/" + song.number + ".html\r\n";
    log.push_back(song.number + ": " + song.title + " (" + fileName + ")");
    // These are warnings only; the song stays in the list.
    if (title.rfind(kSheetMusicPrefix, 0) == 0) {
      log.push_back(song.number + ": the title begins with （楽譜）: the player does not show this song");
    } else if (title.rfind(kFullWidthAsterisk, 0) == 0) {
      log.push_back(song.number + ": the title begins with ＊, which the player does not show");
    }
    songs.push_back(std::move(song));
  }
  if (songs.empty()) {
    error = "no readable .mwd song in " + songsFolder;
    return false;
  }
  // The index and the list are written last, so the list names only files that have already been
  // written.
  if (!WriteText(out / kCatalogueStoreFolder / "index.html", IndexPage(songs)) ||
      !WriteText(out / kCatalogueListFile, list)) {
    error = "cannot write into " + outFolder;
    return false;
  }
  return true;
}

}  // namespace vmp::server
