// The delimited list-file reader (module GNLL): one object per file, read and parsed at
// construction into a table of text cells.
//
// A line holds up to `columns` fields separated by the delimiter; a field that starts with
// a double quote runs to the next double quote (which keeps delimiters and line ends in
// it). A line with fewer fields keeps empty cells for the missing ones; a line with more
// goes on as the next line. Limits are behaviour: at most 1 400 000 bytes of the file are
// read, a field of more than 254 bytes or the 40000th kept line ends the parse with its
// report, and 130 columns at most are read. After parsing, every pair of backslashes in a
// cell becomes a comma. Texts are Shift-JIS; a double-byte character is never split.
//
// Not thread-safe; one thread reads a file at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_sink.h"

namespace vmp {

namespace gnll {
inline constexpr uint32_t kCannotOpen = 0x1E000001;
inline constexpr uint32_t kDataError = 0x1E000002;
inline constexpr uint32_t kTooManyRows = 0x1E000003;
inline constexpr uint32_t kNeedlessBlanks = 0x1E000004;  // in the table, never raised
inline constexpr uint32_t kNoFolder = 0x1E000005;
inline constexpr uint32_t kTextTooLong = 0x1E000006;
}  // namespace gnll

const ModuleTable& GnllTable();
// Shows "GNLL%08X %s". Any thread.
void ReportGnll(uint32_t code);

// Bytes of a file read at most.
inline constexpr int kListFileBytes = 1400000;
// Columns read per line at most.
inline constexpr int kListMaxColumns = 130;
// Kept lines: reaching this count ends the parse with GNLL 0x1E000003.
inline constexpr int kListMaxRows = 40000;
// A cell holds at most this many bytes (its 256-byte block keeps a terminator).
inline constexpr int kListCellBytes = 254;
// Folder part joined in front of a bare file name: at most this many bytes.
inline constexpr int kListFolderBytes = 256;
// The path field.
inline constexpr int kListPathBytes = 260;

// Given the cells of a parsed line, true keeps it.
using ListRowFilter = std::function<bool(const std::vector<std::string>& cells)>;

class CListFile {
 public:
  // Reads and parses the file at construction. `columns` is clamped to 1..130.
  CListFile(const std::string& path, int columns, char delimiter, ListRowFilter filter = {});
  // Parses bytes already in memory (a downloaded list) the same way, at most
  // kListFileBytes of them; `name` stands for the path in the failure messages.
  CListFile(std::span<const uint8_t> bytes, const std::string& name, int columns, char delimiter,
            ListRowFilter filter = {});

  int RowCount() const { return static_cast<int>(rows_.size()); }
  int ColumnCount() const { return columns_; }
  // The cell's text; empty outside the table.
  const std::string& Cell(int row, int column) const;
  // Longest field seen in the column (filtered lines included); 0 outside.
  int ColumnWidth(int column) const;
  // The path read (with the current folder in front of a bare name), or the name given
  // with bytes.
  const std::string& Path() const { return path_; }
  // True when the file was read and parsed to its end without a report.
  bool Complete() const { return complete_; }

 private:
  void Parse(const std::vector<uint8_t>& data);
  void PostProcess();

  std::string path_;
  int columns_ = 1;
  char delimiter_ = ',';
  ListRowFilter filter_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<int> widths_;
  bool complete_ = false;
};

}  // namespace vmp
