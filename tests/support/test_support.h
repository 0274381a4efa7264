// Helpers shared by the tests: scratch folders and paths into the source tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vmp::test {

// A fresh folder under the system's temporary folder, removed with its content on
// destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(std::string_view name) const;
  // Writes a file in the folder; returns its path.
  std::string Write(std::string_view name, const std::vector<uint8_t>& bytes) const;

 private:
  std::string path_;
};

// Path of a file in the source tree, e.g. SourcePath("data/Library").
std::string SourcePath(std::string_view relative);
// Path of a file in the build tree.
std::string BinaryPath(std::string_view relative);
// A file of the shared test material kept beside the checkout (shared/fixtures/...), found
// next to the source folder or, for a work tree one level deeper, next to its parent; empty
// when neither holds it.
std::string SharedFixturePath(std::string_view relative);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Debian's own interpreter (python3-mido lives there), not whichever python3 is on PATH.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

// Runs a shell command and returns its exit status; stdout goes into *out when given.
int RunCommand(const std::string& command, std::string* out = nullptr);

}  // namespace vmp::test
