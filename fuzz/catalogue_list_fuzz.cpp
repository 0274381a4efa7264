// Feeds arbitrary bytes to the catalogue window's list reading as a downloaded reply: the
// list reader (5 columns, ","), then the rows shown for a search word taken from the first
// byte's worth of input. Every shown entry must name a row of the list, and no cell may
// exceed its 254 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "library/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vmp::fuzz::SilenceReports();
  if (size < 1) return 0;
  const size_t wordLength = std::min<size_t>(data[0] % 8, size - 1);
  const std::string word(reinterpret_cast<const char*>(data) + 1, wordLength);
  const std::span<const uint8_t> reply(data + 1 + wordLength, size - 1 - wordLength);
  const vmp::CCatalogueList list(reply, "http://127.0.0.1:8080/music/music_get_list.php");
  if (list.RowCount() > vmp::kListMaxRows) std::abort();
  for (const vmp::CatalogueEntry& entry : list.Entries(vmp::CatalogueSearchWord(word))) {
    if (entry.row < 0 || entry.row >= list.RowCount()) std::abort();
    if (entry.title.size() > static_cast<size_t>(vmp::kListCellBytes)) std::abort();
    (void)vmp::CatalogueSongAddress("http://127.0.0.1:8080", list.FileName(entry.row));
  }
  return 0;
}
