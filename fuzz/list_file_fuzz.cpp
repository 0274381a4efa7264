// Feeds arbitrary bytes to the list-file reader as a file, with a column count and a
// delimiter taken from the first two bytes. Every kept cell must fit its 254 bytes and
// every row must have the column count.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "library/list_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vmp::fuzz::SilenceReports();
  if (size < 2) return 0;
  const int columns = data[0] % 140;  // 0 and above 130 test the clamp
  const char delimiter = static_cast<char>(data[1]);
  const char* path = vmp::fuzz::ScratchPath("list_file_fuzz");
  std::FILE* file = std::fopen(path, "wb");
  if (!file) std::abort();
  std::fwrite(data + 2, 1, size - 2, file);
  std::fclose(file);
  const bool filter = data[0] & 0x80;
  vmp::CListFile list(path, columns, delimiter, [filter](const std::vector<std::string>& cells) {
    return !filter || cells.empty() || cells[0].size() % 2 == 0;
  });
  if (list.RowCount() > vmp::kListMaxRows) std::abort();
  for (int r = 0; r < list.RowCount(); ++r) {
    for (int c = 0; c < list.ColumnCount(); ++c) {
      if (list.Cell(r, c).size() > static_cast<size_t>(vmp::kListCellBytes)) std::abort();
    }
  }
  return 0;
}
