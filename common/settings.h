// The settings record kept as the raw content of "setup.ini" in the program folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vmp {

// 1068 bytes, little-endian, written and read as raw bytes. Any later layout must keep the
// first two fields and the total size so that existing files keep working.
struct SetupRecord {
  int32_t singingDelayMs = 1972;  // milliseconds by which singing is shifted, 0..3000
  int32_t showLyrics = 1;         // 1 shows the lyric ticker and builds the lyric timeline
  uint8_t reserved[1060] = {};
};
static_assert(sizeof(SetupRecord) == 1068, "the settings record is 1068 bytes");

inline constexpr const char* kSetupFileName = "setup.ini";
inline constexpr const char* kSettingsResetMessage = "iniファイルにエラーがあるため初期化しました。";

// Keeps one record in step with its file: loads it on construction, writes it back on
// Save() and on destruction. Writing replaces the file atomically.
class CConfigControl {
 public:
  // Loads `path` into *record: a file of at least `size` bytes gives its first `size` bytes;
  // a shorter file shows the reset message and gives the defaults; a file that cannot be
  // opened gives the defaults silently.
  CConfigControl(const std::string& path, void* record, size_t size, const void* defaults);
  ~CConfigControl();
  CConfigControl(const CConfigControl&) = delete;
  CConfigControl& operator=(const CConfigControl&) = delete;

  // Writes the record; a file that cannot be written reports GENE 0x01000007 with the path.
  bool Save();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  void* record_;
  size_t size_;
};

}  // namespace vmp
