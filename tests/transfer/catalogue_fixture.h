// A small catalogue folder for velmorant-server --catalogue, with rows that exercise the
// catalogue window's rules, and servers that answer badly or not at all.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/sjis.h"
#include "tests/support/test_support.h"

namespace vmp::test {

// Rows (in UTF-8 here, Shift-JIS in the file), as the window shows them:
//   0 ふるさと                 furusato.mwd
//   1 春が来た (＊ dropped)     "haru ga&kita=1.mwd" (reserved characters in the name)
//   2 （楽譜）荒城の月          hidden
//   3 荒城の月                 kojo_no_tsuki.mwd
//   4 さくらさくら              sakura.mwd
//   5 月の砂漠                 missing.mwd (no such file)
inline constexpr const char* kFixtureList =
    "1,ふるさと,文部省唱歌,furusato.mwd,/store/1.html\r\n"
    "2,＊春が来た,文部省唱歌,\"haru ga&kita=1.mwd\",/store/2.html\r\n"
    "3,（楽譜）荒城の月,滝廉太郎,kojo_no_tsuki.mwd,/store/3.html\r\n"
    "4,荒城の月,滝廉太郎,kojo_no_tsuki.mwd,/store/4.html\r\n"
    "5,さくらさくら,日本古謡,sakura.mwd,/store/5.html\r\n"
    "6,月の砂漠,佐々木すぐる,missing.mwd,/store/6.html\r\n";

// Writes the catalogue into `folder`; returns it.
inline std::string MakeFixtureCatalogue(const std::string& folder) {
  namespace fs = std::filesystem;
  const std::string list = Utf8ToSjis(kFixtureList);
  WriteBytes(folder + "/music_list.csv", {list.begin(), list.end()});
  fs::create_directories(folder + "/songs");
  fs::create_directories(folder + "/store");
  fs::copy_file(SourcePath("data/Library/furusato.mwd"), folder + "/songs/furusato.mwd");
  fs::copy_file(SourcePath("data/Library/haru_ga_kita.mwd"), folder + "/songs/haru ga&kita=1.mwd");
  fs::copy_file(SourcePath("data/Library/kojo_no_tsuki.mwd"), folder + "/songs/kojo_no_tsuki.mwd");
  fs::copy_file(SourcePath("data/Library/sakura.mwd"), folder + "/songs/sakura.mwd");
  for (int i = 1; i <= 6; ++i) {
    const std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>page " +
                             std::to_string(i) + "</title></head><body>store " + std::to_string(i) +
                             "</body></html>";
    WriteBytes(folder + "/store/" + std::to_string(i) + ".html", {page.begin(), page.end()});
  }
  return folder;
}

// A listening socket on 127.0.0.1 that is never answered: connections are accepted by the
// system and then hear nothing.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0) return;
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// An address on 127.0.0.1 where nothing listens.
inline std::string ClosedUrl() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace vmp::test
