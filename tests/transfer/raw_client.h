// A bare TCP client for the server tests: the bytes on the wire as the test writes them,
// with time-outs on every read and write so that no test waits without end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace vmp::test {

class RawClient {
 public:
  // Connects to 127.0.0.1:port, from `source` (another loopback address) when given.
  explicit RawClient(int port, const char* source = nullptr, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (source) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, source, &from.sin_addr);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // True when something arrived (or the connection ended) within `wait`.
  bool WaitReadable(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }
  // What has arrived so far, without waiting.
  std::string Available() {
    std::string out;
    char piece[65536];
    ssize_t n;
    while ((n = recv(fd_, piece, sizeof piece, MSG_DONTWAIT)) > 0) out.append(piece, static_cast<size_t>(n));
    return out;
  }
  // Everything until the server closes (or the time-out, or a reset).
  std::string ReadToEnd() {
    std::string out;
    char piece[65536];
    ssize_t n;
    while ((n = recv(fd_, piece, sizeof piece, 0)) > 0) out.append(piece, static_cast<size_t>(n));
    reset_ = n < 0 && errno == ECONNRESET;
    return out;
  }
  // True when the last ReadToEnd ended in a connection reset.
  bool WasReset() const { return reset_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool reset_ = false;
};

// The status of an HTTP answer ("HTTP/1.1 200 OK..." -> 200), 0 when there is none.
inline int StatusOf(const std::string& reply) {
  return reply.rfind("HTTP/1.", 0) == 0 && reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
}

}  // namespace vmp::test
