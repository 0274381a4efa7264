// The HTTP front of velmorant-server: one event loop (epoll) owns every connection and
// does all reading and writing; a few worker threads run the route handlers on complete
// requests. A slow client therefore holds a socket, never a thread, and every phase has a
// deadline:
//   - the head (request line and fields) within kHeadTimeout of the connection, or of the
//     previous answer on a kept-alive connection;
//   - the body, and the answer, at kMinBytesPerSecond on average after a grace period;
//   - the lingering close after a refusal, at most kLingerTimeout.
// A body is refused before it is read when the route takes none or it is larger than the
// route's limit (chunked bodies are cut off at the limit); the bodies held at once are
// bounded by a budget. Stop() closes every connection at once; it waits only for handlers
// already running, which do no network input or output.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/http_request.h"

namespace vmp::server {

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=us-ascii";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A body shared between answers (the catalogue list), used instead of `body`.
  std::shared_ptr<const std::string> sharedBody;
  // A body read from this open file (`fileBytes` bytes from its start); the server closes
  // it. Used instead of `body`.
  int file = -1;
  uint64_t fileBytes = 0;

  void Text(int code, std::string text);
  // Hands an open file over as the body (its size from fstat).
  bool SendFile(int fd, const std::string& type);
  HttpResponse() = default;
  HttpResponse(HttpResponse&& other) noexcept;
  HttpResponse& operator=(HttpResponse&& other) noexcept;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;
  ~HttpResponse();
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

struct HttpRoute {
  std::string method;                              // "GET" routes answer HEAD too
  std::function<bool(const std::string& path)> matches;
  size_t maxBodyBytes = 0;                         // 0: the route takes no body
  HttpHandler handler;
};

// One line of the request log: what the client asked for and what it got. `method` and
// `path` are as received (empty when the request line could not be read).
struct HttpLogEntry {
  const std::string& client;
  const std::string& method;
  const std::string& path;
  int status;
  uint64_t bodyBytes;  // bytes of the body actually received
};

struct HttpServerLimits {
  std::chrono::milliseconds headTimeout{5000};
  std::chrono::milliseconds grace{5000};           // before the minimum rate applies
  uint64_t minBytesPerSecond = 16384;
  std::chrono::milliseconds lingerTimeout{2000};
  size_t maxConnections = 1024;
  uint64_t bodyBudgetBytes = 32u << 20;            // request bodies held at once
  int workers = 4;
  int maxRequestsPerConnection = 100;
};

class HttpServer {
 public:
  HttpServer(std::vector<HttpRoute> routes, HttpServerLimits limits,
             std::function<void(const HttpLogEntry&)> log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens (with the system's usual backlog); port 0 picks a free one. False
  // with `error` set when that fails.
  bool Bind(const std::string& host, int port, std::string& error);
  int Port() const { return port_; }
  // Serves until Stop().
  void Serve();
  // From any thread; also before Serve().
  void Stop();

 private:
  struct Connection;
  struct Job {
    uint64_t id;
    const HttpRoute* route;
    HttpRequest request;
  };
  struct Done {
    uint64_t id;
    HttpResponse response;
  };

  void Accept();
  void OnEvent(Connection& c, uint32_t events);
  void ReadHead(Connection& c);
  void ReadBody(Connection& c);
  void StartRequest(Connection& c);
  void Dispatch(Connection& c);
  void Respond(Connection& c, HttpResponse response, bool close);
  void Refuse(Connection& c, int status);
  void Write(Connection& c);
  void FinishResponse(Connection& c);
  void Linger(Connection& c);
  void Close(uint64_t id);
  void Watch(Connection& c, uint32_t events);
  void CheckDeadlines(std::chrono::steady_clock::time_point now);
  void CollectDone();
  void WorkerLoop();
  void ReleaseBody(Connection& c);
  const HttpRoute* FindRoute(const HttpRequest& request, int& status) const;

  std::vector<HttpRoute> routes_;
  HttpServerLimits limits_;
  std::function<void(const HttpLogEntry&)> log_;
  int listenFd_ = -1;
  int epollFd_ = -1;
  int wakeFd_ = -1;  // eventfd: Stop() and finished handlers
  int port_ = 0;
  bool accepting_ = true;
  std::atomic<bool> stopping_{false};
  uint64_t nextId_ = 1;
  uint64_t bodyBytesHeld_ = 0;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;

  std::mutex jobsMutex_;
  std::condition_variable jobsReady_;
  std::deque<Job> jobs_;
  std::vector<Done> done_;
  bool workersStop_ = false;
  std::vector<std::thread> workers_;
};

// Printable ASCII only (others become '?'), at most `maxBytes`: client text for the log.
std::string LogSafe(const std::string& text, size_t maxBytes = 200);

}  // namespace vmp::server
