#include "library/list_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/sjis.h"

namespace vmp {
namespace {

constexpr ModuleMessage kGnllMessages[] = {
    {gnll::kCannotOpen,
     "リストファイルが開けません。ドラッグ＆ドロップの操作はコピーではなく、ショートカットに対して行ってください。"},
    {gnll::kDataError, "リストファイルのデータにエラーがあります。"},
    {gnll::kTooManyRows, "リストの件数が多すぎます。"},
    {gnll::kNeedlessBlanks, "リストファイルに無駄なスペースが含まれています。"},
    {gnll::kNoFolder, "ディレクトリが取得できませんでした。"},
    {gnll::kTextTooLong, "リスト内の文字列が長すぎます。"},
};
constexpr ModuleTable kGnllTable{"GNLL", kGnllMessages, "リストの読み込みでエラーがおきました。"};

constexpr uint8_t kCr = '\r';
constexpr uint8_t kLf = '\n';
constexpr uint8_t kQuote = '"';

// Reads at most kListFileBytes bytes; false when the file cannot be opened.
bool ReadListBytes(const std::string& path, std::vector<uint8_t>& out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  // Read in pieces: the file may still grow while it is read, and a short file needs no
  // buffer of the full size.
  out.clear();
  uint8_t piece[65536];
  while (out.size() < static_cast<size_t>(kListFileBytes)) {
    const size_t want = std::min(sizeof piece, static_cast<size_t>(kListFileBytes) - out.size());
    const size_t got = std::fread(piece, 1, want, file);
    out.insert(out.end(), piece, piece + got);
    if (got < want) break;
  }
  std::fclose(file);
  return true;
}

// Every pair of backslashes becomes one comma; double-byte characters (whose trail byte
// may be a backslash) are copied whole.
std::string BackslashPairsToCommas(const std::string& cell) {
  std::string out;
  out.reserve(cell.size());
  for (size_t i = 0; i < cell.size();) {
    const auto b = static_cast<unsigned char>(cell[i]);
    if (IsSjisLeadByte(b) && i + 1 < cell.size()) {
      out.append(cell, i, 2);
      i += 2;
    } else if (b == '\\' && i + 1 < cell.size() && cell[i + 1] == '\\') {
      out.push_back(',');
      i += 2;
    } else {
      out.push_back(cell[i]);
      ++i;
    }
  }
  return out;
}

}  // namespace

const ModuleTable& GnllTable() { return kGnllTable; }

void ReportGnll(uint32_t code) { Report(kGnllTable, code); }

CListFile::CListFile(const std::string& path, int columns, char delimiter, ListRowFilter filter)
    : columns_(columns < 1 ? 1 : (columns > kListMaxColumns ? kListMaxColumns : columns)),
      delimiter_(delimiter),
      filter_(std::move(filter)),
      widths_(static_cast<size_t>(columns_), 0) {
  path_ = path;
  if (path_.find('/') == std::string::npos) {
    char folder[kListFolderBytes + 1] = {};
    if (!getcwd(folder, sizeof folder)) {
      ReportGnll(gnll::kNoFolder);
      return;
    }
    path_ = std::string(folder) + "/" + path;
  }
  std::vector<uint8_t> data;
  if (path_.size() >= static_cast<size_t>(kListPathBytes) || !ReadListBytes(path_, data)) {
    ReportGnll(gnll::kCannotOpen);
    return;
  }
  Parse(data);
  PostProcess();
}

CListFile::CListFile(std::span<const uint8_t> bytes, const std::string& name, int columns,
                     char delimiter, ListRowFilter filter)
    : path_(name),
      columns_(columns < 1 ? 1 : (columns > kListMaxColumns ? kListMaxColumns : columns)),
      delimiter_(delimiter),
      filter_(std::move(filter)),
      widths_(static_cast<size_t>(columns_), 0) {
  const size_t size = std::min(bytes.size(), static_cast<size_t>(kListFileBytes));
  Parse(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
  PostProcess();
}

void CListFile::Parse(const std::vector<uint8_t>& data) {
  const size_t n = data.size();
  const auto delimiter = static_cast<uint8_t>(delimiter_);
  size_t pos = 0;
  int line = 0;
  auto fail = [this](uint32_t code) {
    ReportGnll(code);
    ShowMessage(path_);
  };
  while (pos < n) {
    ++line;
    std::vector<std::string> fields(static_cast<size_t>(columns_));
    bool lineEnded = false;
    for (int c = 0; c < columns_ && !lineEnded; ++c) {
      std::string& field = fields[static_cast<size_t>(c)];
      if (pos < n && data[pos] == kQuote) {
        size_t close = pos + 1;
        while (close < n && data[close] != kQuote) ++close;
        if (close >= n) {
          fail(gnll::kDataError);
          return;
        }
        field.assign(reinterpret_cast<const char*>(data.data()) + pos + 1, close - pos - 1);
        pos = close + 1;
        if (pos < n && data[pos] == delimiter) {
          ++pos;
        } else if (pos < n && (data[pos] == kCr || data[pos] == kLf)) {
          lineEnded = true;
        }
      } else {
        const size_t start = pos;
        bool strayLead = false;
        while (pos < n && data[pos] != delimiter && data[pos] != kCr && data[pos] != kLf) {
          // A double-byte character is taken whole: its trail byte is never a delimiter. A
          // lead byte right before a delimiter or line end that cannot be a trail byte is no
          // character: the cell is malformed (taking the pair would shift every later cell).
          if (IsSjisLeadByte(data[pos]) && pos + 1 < n) {
            const uint8_t next = data[pos + 1];
            if ((next == delimiter || next == kCr || next == kLf) && !IsSjisTrailByte(next)) {
              strayLead = true;
              break;
            }
            pos += 2;
          } else {
            ++pos;
          }
        }
        if (pos >= n || strayLead) {
          ReportGnll(gnll::kDataError);
          ShowMessage(std::to_string(line) + "行目にエラーがあります。");
          ShowMessage(path_);
          return;
        }
        field.assign(reinterpret_cast<const char*>(data.data()) + start, pos - start);
        if (data[pos] == delimiter) {
          ++pos;
        } else {
          lineEnded = true;
        }
      }
    }
    for (int c = 0; c < columns_; ++c) {
      const int length = static_cast<int>(fields[static_cast<size_t>(c)].size());
      if (length > widths_[static_cast<size_t>(c)]) widths_[static_cast<size_t>(c)] = length;
    }
    if (pos < n && data[pos] == kCr) ++pos;
    if (pos < n && data[pos] == kLf) ++pos;
    if (filter_ && !filter_(fields)) continue;
    for (const std::string& field : fields) {
      if (field.size() > static_cast<size_t>(kListCellBytes)) {
        fail(gnll::kTextTooLong);
        return;
      }
    }
    rows_.push_back(std::move(fields));
    if (RowCount() >= kListMaxRows) {
      fail(gnll::kTooManyRows);
      return;
    }
  }
  complete_ = true;
}

void CListFile::PostProcess() {
  for (auto& row : rows_) {
    for (std::string& cell : row) {
      if (cell.size() >= 256) {
        ReportGnll(gnll::kTextTooLong);
        cell.clear();
        complete_ = false;
      } else {
        cell = BackslashPairsToCommas(cell);
      }
    }
  }
}

const std::string& CListFile::Cell(int row, int column) const {
  static const std::string empty;
  if (row < 0 || row >= RowCount() || column < 0 || column >= columns_) return empty;
  return rows_[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

int CListFile::ColumnWidth(int column) const {
  if (column < 0 || column >= columns_) return 0;
  return widths_[static_cast<size_t>(column)];
}

}  // namespace vmp
