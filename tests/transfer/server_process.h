// Runs the real velmorant-server on 127.0.0.1 with a port the system picks, for as long
// as the object lives.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/services.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace vmp::test {

class ServerProcess {
 public:
  // Extra options (--max-size, --expiry, ...) go after the listen address and storage.
  // The request log (stderr) goes to `logFile` when one is named.
  explicit ServerProcess(const std::string& storage, std::vector<std::string> extra = {},
                         const std::string& logFile = "") {
    std::vector<std::string> args = {BinaryPath("server/velmorant-server"), "--listen", "127.0.0.1:0",
                                     "--storage", storage};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (!logFile.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // The first line names the bound port and the storage folder:
    // "... listening on 127.0.0.1:PORT, ..., files in FOLDER".
    FILE* out = fdopen(fds[0], "r");
    char line[4096] = {};
    if (pid_ > 0 && out && std::fgets(line, sizeof line, out)) {
      std::string text = line;
      const size_t at = text.find("127.0.0.1:");
      if (at != std::string::npos) port_ = std::atoi(text.c_str() + at + 10);
      const size_t files = text.find(", files in ");
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (files != std::string::npos) storage_ = text.substr(files + 11);
    }
    if (out) std::fclose(out);
  }
  ~ServerProcess() { Stop(); }
  // Ends the server with SIGTERM (SIGKILL after 5 s); the time it took to end.
  std::chrono::milliseconds Stop() {
    if (pid_ <= 0) return std::chrono::milliseconds(0);
    const auto start = std::chrono::steady_clock::now();
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && port_ > 0; }
  // The folder the server keeps its uploads in (its own, inside the one given).
  const std::string& StorageFolder() const { return storage_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string storage_;
};

// Base64 with '+', '/' and '=' percent-encoded, as a form field must carry it.
inline std::string FormBase64(const std::string& bytes) {
  const std::string b64 = Base64Encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  std::string out;
  for (char c : b64) {
    if (c == '+') out += "%2B";
    else if (c == '/') out += "%2F";
    else if (c == '=') out += "%3D";
    else out += c;
  }
  return out;
}

// The uploads in a server's storage folder (its lock file aside): file names.
inline std::vector<std::string> UploadFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.path().filename() != "velmorant-server.lock") names.push_back(e.path().filename().string());
  }
  return names;
}

}  // namespace vmp::test
