#include "library/catalogue.h"

#include "platform/sjis.h"
#include "song/song_data.h"

namespace vmp {

std::string CatalogueListAddress(const std::string& server) { return server + kCatalogueListPath; }

std::string CatalogueSongAddress(const std::string& server, std::string_view fileName) {
  return server + kCatalogueFilePath + PercentEncode(fileName);
}

std::string PercentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                            (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

bool SjisContains(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  for (size_t i = 0; i + word.size() <= text.size();) {
    if (text.compare(i, word.size(), word) == 0) return true;
    i += (IsSjisLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? 2 : 1;
  }
  return false;
}

std::string CatalogueSearchWord(std::string_view sjis) {
  char field[kCatalogueSearchBytes + 1];
  SetFieldText(field, sjis);
  return std::string(FieldText(field));
}

std::string ShownTitle(std::string_view title) {
  if (title.substr(0, kFullWidthAsterisk.size()) == kFullWidthAsterisk) {
    title.remove_prefix(kFullWidthAsterisk.size());
  }
  return std::string(title);
}

CCatalogueList::CCatalogueList(std::span<const uint8_t> reply, const std::string& address)
    : list_(reply, address, kCatalogueColumns, ',') {}

std::vector<CatalogueEntry> CCatalogueList::Entries(std::string_view searchWord) const {
  std::vector<CatalogueEntry> entries;
  for (int row = 0; row < RowCount(); ++row) {
    const std::string& title = Title(row);
    // Sheet music is sold elsewhere: such rows are never shown.
    if (title.compare(0, kSheetMusicPrefix.size(), kSheetMusicPrefix) == 0) continue;
    // The asterisk only marks a row; the search looks at the title as shown, so that the
    // same row matches however often the list is refilled.
    std::string shown = ShownTitle(title);
    if (!SjisContains(shown, searchWord)) continue;
    entries.push_back({row, std::move(shown)});
  }
  return entries;
}

}  // namespace vmp
