// An HTTP server for tests (cpp-httplib) on 127.0.0.1 with a port the system picks,
// serving from a thread of its own from Start() until the object goes.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace vmp::test {

class TestHttpServer {
 public:
  TestHttpServer() = default;
  ~TestHttpServer() {
    if (!thread_.joinable()) return;
    http.stop();
    thread_.join();
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Binds and serves the routes given to `http` so far; returns once it listens.
  void Start() {
    port_ = http.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  httplib::Server http;

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vmp::test
