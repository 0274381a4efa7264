#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vmp::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vmptest-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::File(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::string TempFolder::Write(std::string_view name, const std::vector<uint8_t>& bytes) const {
  std::string path = File(name);
  WriteBytes(path, bytes);
  return path;
}

std::string SourcePath(std::string_view relative) {
  return std::string(VMP_SOURCE_DIR) + "/" + std::string(relative);
}

std::string BinaryPath(std::string_view relative) {
  return std::string(VMP_BINARY_DIR) + "/" + std::string(relative);
}

std::string SharedFixturePath(std::string_view relative) {
  for (const char* up : {"..", "../.."}) {
    const std::filesystem::path path =
        (std::filesystem::path(VMP_SOURCE_DIR) / up / "shared" / "fixtures" / relative)
            .lexically_normal();
    if (std::filesystem::exists(path)) return path.string();
  }
  return {};
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int RunCommand(const std::string& command, std::string* out) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (out) out->append(buffer, n);
  }
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vmp::test
