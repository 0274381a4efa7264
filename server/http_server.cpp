/*
 * A single thread runs an epoll loop that owns every connection, while worker threads only run
 * route handlers. A connection reads its head, then its body, and its request is then queued in
 * jobs_. A worker puts the answer in done_ and writes the eventfd; the loop collects it and writes
 * it, then either reads a next head or lingers before closing. jobs_ and done_, under jobsMutex_,
 * are the only state the loop shares with the workers. Body memory is rationed by bodyBytesHeld_
 * against one budget, and each phase has a deadline checked once a tick.
 */
#include "server/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vmp::server {
namespace {

using Clock = std::chrono::steady_clock;

// These ids mark the listening socket and the eventfd in epoll data, so no connection id may equal
// either.
constexpr uint64_t kListenId = 0;
constexpr uint64_t kWakeId = UINT64_MAX;
constexpr size_t kReadPiece = 65536;
// A refused client's further bytes are read and dropped up to this many, so that the
// refusal reaches it before the connection closes.
constexpr uint64_t kMaxLingerBytes = 1u << 20;
// Both the epoll wait timeout and the deadline checks use this period.
constexpr std::chrono::milliseconds kTick{100};

const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    default: return "Unknown";
  }
}

// An IPv4-mapped IPv6 address is shown as plain IPv4, taken from its last four bytes; other
// families give "?".
std::string NumericAddress(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      inet_ntop(AF_INET, reinterpret_cast<const uint8_t*>(&in6.sin6_addr) + 12, text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    }
  }
  return text;
}

// When `bytes` at `bytesPerSecond` after `grace` from `start` are due.
Clock::time_point RateDeadline(Clock::time_point start, std::chrono::milliseconds grace, uint64_t bytes,
                               uint64_t bytesPerSecond) {
  // With a 5 s grace and 16000 bytes per second, 64000 bytes are due 9 s after `start`. A rate of
  // 0 counts as 1, so there is no division by zero.
  return start + grace + std::chrono::milliseconds(bytes * 1000 / std::max<uint64_t>(bytesPerSecond, 1));
}

}  // namespace

// Cuts the text to maxBytes and turns every byte outside visible ASCII, the blank included, into
// '?', so each entry stays on one log line.
std::string LogSafe(const std::string& text, size_t maxBytes) {
  std::string out = text.substr(0, std::min(text.size(), maxBytes));
  for (char& c : out) {
    if (c < 0x21 || c > 0x7E) c = '?';
  }
  return out;
}

void HttpResponse::Text(int code, std::string text) {
  status = code;
  contentType = "text/plain; charset=us-ascii";
  body = std::move(text);
}

// The descriptor is taken in every case: on failure it is closed here. Its size is read now and
// announced as Content-Length; Write closes the connection if the file later yields less.
bool HttpResponse::SendFile(int fd, const std::string& type) {
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (file >= 0) ::close(file);
  file = fd;
  fileBytes = static_cast<uint64_t>(st.st_size);
  contentType = type;
  return true;
}

// Delegates to the assignment, which leaves the source without a descriptor, so the file is closed
// once.
HttpResponse::HttpResponse(HttpResponse&& other) noexcept { *this = std::move(other); }

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
  if (this != &other) {
    if (file >= 0) ::close(file);
    status = other.status;
    contentType = std::move(other.contentType);
    headers = std::move(other.headers);
    body = std::move(other.body);
    sharedBody = std::move(other.sharedBody);
    file = std::exchange(other.file, -1);
    fileBytes = other.fileBytes;
  }
  return *this;
}

HttpResponse::~HttpResponse() {
  if (file >= 0) ::close(file);
}

struct HttpServer::Connection {
  enum class Phase { kHead, kBody, kHandling, kWriting, kLingering };
  uint64_t id = 0;
  int fd = -1;
  std::string client;
  Phase phase = Phase::kHead;
  Clock::time_point phaseStart, deadline;
  // The epoll mask last set, so that Watch can skip updates that change nothing.
  uint32_t watched = 0;
  // Requests begun on this connection, refused ones included; the count is compared with
  // maxRequestsPerConnection.
  int requests = 0;

  std::string in;  // received and not yet used
  size_t scanned = 0;
  HttpRequest request;
  // Points into routes_, which lasts as long as the server.
  const HttpRoute* route = nullptr;
  std::unique_ptr<ChunkedDecoder> chunked;
  uint64_t bodyWire = 0;  // body bytes received as sent (chunk framing included)
  // ReleaseBody gives it back and sets it to 0, so it is released only once.
  uint64_t reserved = 0;  // share of the body budget
  std::string logMethod, logPath;
  bool head = false;       // HEAD: the answer without its body
  bool keepAlive = false;  // the client keeps the connection for a next request

  HttpResponse response;  // the answer being written
  std::string out;
  // Offsets into `out` and into the shared body; fileSent is the offset into the file, and
  // totalSent, across all three, feeds the rate deadline.
  size_t outSent = 0, sharedSent = 0;
  uint64_t fileSent = 0, totalSent = 0;
  bool closeAfter = false;
  uint64_t lingered = 0;

  // Erasing a connection from connections_ therefore closes its socket.
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
};

HttpServer::HttpServer(std::vector<HttpRoute> routes, HttpServerLimits limits,
                       std::function<void(const HttpLogEntry&)> log)
    : routes_(std::move(routes)), limits_(limits), log_(std::move(log)) {
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  // Workers and Stop write this eventfd to wake epoll_wait, which sees it under kWakeId.
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeId;
  epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event);
}

HttpServer::~HttpServer() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    workersStop_ = true;
  }
  jobsReady_.notify_all();
  for (std::thread& t : workers_) {
    if (t.joinable()) t.join();
  }
  connections_.clear();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (epollFd_ >= 0) ::close(epollFd_);
}

// With an empty host, AI_PASSIVE binds every local address. The first address of the lookup that
// both binds and listens is kept.
bool HttpServer::Bind(const std::string& host, int port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    error = "cannot listen on " + host + ":" + service + ": " + gai_strerror(rc);
    return false;
  }
  int lastErrno = 0;
  for (addrinfo* a = found; a && listenFd_ < 0; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The system's usual backlog (net.core.somaxconn caps it): a burst of connections
    // waits for the loop instead of being reset.
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
      listenFd_ = fd;
    } else {
      lastErrno = errno;
      ::close(fd);
    }
  }
  freeaddrinfo(found);
  if (listenFd_ < 0) {
    error = "cannot listen on " + host + ":" + service + (lastErrno ? std::string(": ") + std::strerror(lastErrno) : "");
    return false;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  // Reads back the bound port, which differs from `port` when 0 asked for any free port.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kListenId;
  epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &event);
  return true;
}

// Writing the eventfd wakes epoll_wait at once instead of after up to a tick.
void HttpServer::Stop() {
  stopping_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void HttpServer::Serve() {
  // At least one worker runs, even when limits_.workers is 0 or less.
  for (int i = 0; i < std::max(limits_.workers, 1); ++i) workers_.emplace_back([this] { WorkerLoop(); });
  epoll_event events[64];
  auto nextCheck = Clock::now();
  while (!stopping_) {
    const int n = epoll_wait(epollFd_, events, 64, static_cast<int>(kTick.count()));
    for (int i = 0; i < n && !stopping_; ++i) {
      const uint64_t id = events[i].data.u64;
      if (id == kWakeId) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &count, sizeof count);
      } else if (id == kListenId) {
        Accept();
      } else if (auto it = connections_.find(id); it != connections_.end()) {
        OnEvent(*it->second, events[i].events);
      }
    }
    CollectDone();
    // The deadlines are looked at once a tick, not on every wake-up of a busy loop.
    if (const auto now = Clock::now(); now >= nextCheck) {
      CheckDeadlines(now);
      nextCheck = now + kTick;
    }
    // Accept removes the listening socket from epoll when it stops; it is added back once
    // connections_ is below the limit.
    if (!accepting_ && connections_.size() < limits_.maxConnections) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = kListenId;
      if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &event) == 0) accepting_ = true;
    }
  }
  // Nobody is waited for: every connection closes now; handlers already running finish
  // (they only touch files) and their answers are dropped.
  connections_.clear();
  // Clearing connections_ does not go through Close, so the reservations are dropped here.
  bodyBytesHeld_ = 0;
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    workersStop_ = true;
    // Queued jobs are thrown away; workers look at workersStop_ before taking one.
    jobs_.clear();
  }
  jobsReady_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  done_.clear();
}

// A mask of 0 stops read and write events, but epoll still reports errors and hang-ups, which
// OnEvent uses while a request is handled.
void HttpServer::Watch(Connection& c, uint32_t events) {
  if (c.watched == events) return;
  epoll_event event{};
  event.events = events;
  event.data.u64 = c.id;
  epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &event);
  c.watched = events;
}

void HttpServer::Accept() {
  while (connections_.size() < limits_.maxConnections) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: the listener is removed below, and Serve adds it back.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) break;  // retried on the tick
      // Any other error, EAGAIN for an empty backlog included, leaves the listener watched.
      return;
    }
    auto c = std::make_unique<Connection>();
    c->id = nextId_++;
    c->fd = fd;
    c->client = NumericAddress(address);
    c->phaseStart = Clock::now();
    c->deadline = c->phaseStart + limits_.headTimeout;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = c->id;
    // When registration fails, the unique_ptr closes the socket.
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) continue;
    c->watched = event.events;
    connections_.emplace(c->id, std::move(c));
  }
  // Full (or out of descriptors): further connections wait in the backlog until one closes.
  if (accepting_) {
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
    accepting_ = false;
  }
}

void HttpServer::OnEvent(Connection& c, uint32_t events) {
  switch (c.phase) {
    case Connection::Phase::kHead: ReadHead(c); break;
    case Connection::Phase::kBody: ReadBody(c); break;
    case Connection::Phase::kWriting: Write(c); break;
    case Connection::Phase::kLingering: Linger(c); break;
    case Connection::Phase::kHandling:
      // Nothing is read while the handler runs; a connection that broke is dropped.
      if (events & (EPOLLERR | EPOLLHUP)) Close(c.id);
      break;
  }
}

void HttpServer::ReadHead(Connection& c) {
  // A head is kept up to one byte past its limit (which refuses it), never more.
  char piece[kReadPiece];
  // The room is one byte past kMaxHeadBytes minus what is held: with 16380 bytes held, at most 5
  // more are read. One byte over the limit is enough for FindHeadEnd to answer 431.
  const size_t room = kMaxHeadBytes + 1 - std::min(c.in.size(), kMaxHeadBytes);
  const ssize_t n = recv(c.fd, piece, std::min(sizeof piece, room), 0);
  // Nothing is lost on would-block: the fd is not edge-triggered, so epoll reports the socket
  // again while it holds unread bytes.
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    // The client left before (or between) requests.
    Close(c.id);
    return;
  }
  c.in.append(piece, static_cast<size_t>(n));
  StartRequest(c);
}

void HttpServer::StartRequest(Connection& c) {
  // Blank lines before a request line are ignored.
  if (c.scanned == 0) {
    // Only at the start of a head, so CR and LF inside a partly read head are kept.
    const size_t skip = c.in.find_first_not_of("\r\n");
    c.in.erase(0, skip == std::string::npos ? c.in.size() : skip);
  }
  int status = 0;
  const size_t headBytes = FindHeadEnd(c.in, c.scanned, status);
  if (status != 0) {
    Refuse(c, status);
    return;
  }
  if (headBytes == 0) return;  // more to come
  c.request = HttpRequest();
  c.request.clientAddress = c.client;
  const bool parsed = ParseRequestHead(std::string_view(c.in).substr(0, headBytes), c.request, status);
  // The head goes even when it is refused; what follows stays in `in` as a body or a next request.
  c.in.erase(0, headBytes);
  c.scanned = 0;
  // Taken before any refusal, so that refused requests are logged with what was parsed.
  c.logMethod = c.request.method;
  c.logPath = c.request.path;
  c.head = c.request.method == "HEAD";
  c.keepAlive = c.request.keepAlive;
  c.bodyWire = 0;
  ++c.requests;
  if (!parsed) {
    Refuse(c, status);
    return;
  }
  c.route = FindRoute(c.request, status);
  if (!c.route) {
    Refuse(c, status);
    return;
  }
  if (!c.request.HasBody()) {
    Dispatch(c);
    return;
  }
  // A body is refused before it is read where none belongs or it cannot fit.
  if (c.route->maxBodyBytes == 0 || c.request.contentLength > c.route->maxBodyBytes) {
    Refuse(c, 413);
    return;
  }
  // A chunked body's size is unknown, so the route's whole maximum is reserved.
  const uint64_t need = c.request.chunked ? c.route->maxBodyBytes : c.request.contentLength;
  // All connections share the budget: with 8 MiB allowed and 7 MiB held, a 2 MiB body gets 503.
  if (bodyBytesHeld_ + need > limits_.bodyBudgetBytes) {
    Refuse(c, 503);
    return;
  }
  bodyBytesHeld_ += need;
  c.reserved = need;
  if (c.request.chunked) {
    c.chunked = std::make_unique<ChunkedDecoder>(c.route->maxBodyBytes);
  } else {
    c.request.body.reserve(static_cast<size_t>(c.request.contentLength));
  }
  if (c.request.expectContinue) {
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    // The interim answer is sent directly, not through Write; a short or failed send closes the
    // connection.
    if (send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kContinue - 1)) {
      Close(c.id);
      return;
    }
  }
  c.phase = Connection::Phase::kBody;
  c.phaseStart = Clock::now();
  // With no bytes yet, the first deadline is the grace alone.
  c.deadline = RateDeadline(c.phaseStart, limits_.grace, 0, limits_.minBytesPerSecond);
  ReadBody(c);
}

void HttpServer::ReadBody(Connection& c) {
  // Bytes that came with the head are used first.
  if (c.in.empty()) {
    char piece[kReadPiece];
    const ssize_t n = recv(c.fd, piece, sizeof piece, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      ReleaseBody(c);
      Close(c.id);  // the client left with its body unsent
      return;
    }
    c.in.append(piece, static_cast<size_t>(n));
  }
  size_t used = 0;
  if (c.chunked) {
    // Feed stops at the end of the body, so the bytes of a pipelined next request stay in `in`.
    used = c.chunked->Feed(c.in, c.request.body);
    if (c.chunked->Failed()) {
      c.bodyWire += used;
      c.in.clear();
      Refuse(c, c.chunked->Status());
      return;
    }
  } else {
    // It never takes more than the body still lacks; the rest stays in `in`.
    used = static_cast<size_t>(std::min<uint64_t>(c.in.size(), c.request.contentLength - c.request.body.size()));
    c.request.body.append(c.in, 0, used);
  }
  c.in.erase(0, used);
  c.bodyWire += used;
  // The deadline moves with the bytes received, so a slow client goes on as long as it keeps up
  // minBytesPerSecond.
  c.deadline = RateDeadline(c.phaseStart, limits_.grace, c.bodyWire, limits_.minBytesPerSecond);
  const bool complete = c.chunked ? c.chunked->Done() : c.request.body.size() == c.request.contentLength;
  if (complete) {
    c.chunked.reset();
    Dispatch(c);
  }
}

// Routes are tried in order, and the first one whose path and method both match is used; GET
// routes also answer HEAD. A path that only matches with another method gives 405, and no matching
// path gives 404.
const HttpRoute* HttpServer::FindRoute(const HttpRequest& request, int& status) const {
  status = 404;
  for (const HttpRoute& route : routes_) {
    if (!route.matches(request.path)) continue;
    if (route.method == request.method || (route.method == "GET" && request.method == "HEAD")) return &route;
    status = 405;
  }
  return nullptr;
}

void HttpServer::Dispatch(Connection& c) {
  c.phase = Connection::Phase::kHandling;
  // Nothing is read while a worker holds the request.
  Watch(c, 0);
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    jobs_.push_back(Job{c.id, c.route, std::move(c.request)});
  }
  c.request = HttpRequest();
  jobsReady_.notify_one();
}

void HttpServer::WorkerLoop() {
  while (true) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(jobsMutex_);
      jobsReady_.wait(lock, [this] { return workersStop_ || !jobs_.empty(); });
      // The stop flag is checked before the queue, so jobs still queued are never run.
      if (workersStop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    HttpResponse response;
    try {
      // The handler runs without the lock, so several handlers can run at once.
      job.route->handler(job.request, response);
    } catch (const std::exception&) {
      // A fresh response replaces whatever the handler had set, closing any file it had opened.
      response = HttpResponse();
      response.Text(500, "server error");
    }
    job.request = HttpRequest();  // the body goes before the answer waits for the loop
    {
      std::lock_guard<std::mutex> lock(jobsMutex_);
      done_.push_back(Done{job.id, std::move(response)});
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
}

void HttpServer::CollectDone() {
  std::vector<Done> finished;
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    finished.swap(done_);
  }
  for (Done& d : finished) {
    auto it = connections_.find(d.id);
    // The connection closed meanwhile; the answer is destroyed, and with it any file.
    if (it == connections_.end()) continue;
    Connection& c = *it->second;
    ReleaseBody(c);
    // The connection closes after this answer when the client asked for that or the request limit
    // is reached.
    const bool close = !c.keepAlive || c.requests >= limits_.maxRequestsPerConnection;
    Respond(c, std::move(d.response), close);
  }
}

void HttpServer::ReleaseBody(Connection& c) {
  // Saturating, and then zeroed, so Refuse, Close and CollectDone can all call it on one
  // connection and it is released once.
  bodyBytesHeld_ -= std::min(bodyBytesHeld_, c.reserved);
  c.reserved = 0;
}

void HttpServer::Refuse(Connection& c, int status) {
  ReleaseBody(c);
  c.chunked.reset();
  c.request.body.clear();
  c.request.body.shrink_to_fit();
  HttpResponse response;
  // The body is the reason text, such as "Not Found\n" for 404.
  response.Text(status, std::string(Reason(status)) + "\n");
  // The rest of what the client sends cannot be told from a next request: the connection
  // closes after the answer.
  Respond(c, std::move(response), true);
}

void HttpServer::Respond(Connection& c, HttpResponse response, bool close) {
  if (log_) log_(HttpLogEntry{c.client, c.logMethod, c.logPath, response.status, c.bodyWire});
  // A file is sent before a shared body, and a shared body before the inline body; HEAD still
  // announces this length.
  const uint64_t bodyBytes = response.file >= 0      ? response.fileBytes
                             : response.sharedBody ? response.sharedBody->size()
                                                   : response.body.size();
  c.out = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
  c.out += "Content-Type: " + response.contentType + "\r\n";
  c.out += "Content-Length: " + std::to_string(bodyBytes) + "\r\n";
  c.out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
  for (const auto& [name, value] : response.headers) c.out += name + ": " + value + "\r\n";
  c.out += "\r\n";
  if (c.head) {
    // HEAD drops the body, which also closes any file.
    response = HttpResponse();
  } else if (response.file < 0 && !response.sharedBody) {
    // An inline body joins the head, so both go out through `out`.
    c.out += response.body;
    response.body.clear();
  }
  c.response = std::move(response);
  c.outSent = c.sharedSent = 0;
  c.fileSent = c.totalSent = 0;
  c.closeAfter = close;
  c.phase = Connection::Phase::kWriting;
  c.phaseStart = Clock::now();
  c.deadline = RateDeadline(c.phaseStart, limits_.grace, 0, limits_.minBytesPerSecond);
  Watch(c, EPOLLOUT);
  // Sending is tried at once; what does not fit waits for EPOLLOUT.
  Write(c);
}

void HttpServer::Write(Connection& c) {
  // Kept apart from `c`, because Close destroys the connection.
  const uint64_t id = c.id;
  auto progress = [&](ssize_t n) {
    c.totalSent += static_cast<uint64_t>(n);
    c.deadline = RateDeadline(c.phaseStart, limits_.grace, c.totalSent, limits_.minBytesPerSecond);
  };
  auto blocked = [&](ssize_t n) {
    // A would-block error, or a 0 return, waits for the next EPOLLOUT; any other error closes the
    // connection.
    if (n >= 0 || errno == EAGAIN || errno == EINTR) return true;
    Close(id);
    return false;
  };
  // Sends the rest of `data` from `sent`; false when the socket is full or gone (then `c`
  // may be closed and must not be touched).
  auto sendRest = [&](const std::string& data, size_t& sent) {
    while (sent < data.size()) {
      const ssize_t n = send(c.fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        blocked(n);
        return false;
      }
      sent += static_cast<size_t>(n);
      progress(n);
    }
    return true;
  };
  // The head (with any inline body) goes first, then the shared body, then the file, each resuming
  // at its own offset.
  if (!sendRest(c.out, c.outSent)) return;
  if (c.response.sharedBody && !sendRest(*c.response.sharedBody, c.sharedSent)) return;
  while (c.response.file >= 0 && c.fileSent < c.response.fileBytes) {
    // Passing the offset by pointer leaves the file's own position untouched.
    off_t offset = static_cast<off_t>(c.fileSent);
    const ssize_t n = sendfile(c.fd, c.response.file, &offset, static_cast<size_t>(c.response.fileBytes - c.fileSent));
    if (n == 0) {  // the file became shorter than announced: the answer cannot be completed
      Close(id);
      return;
    }
    if (n < 0) {
      blocked(n);
      return;
    }
    c.fileSent += static_cast<uint64_t>(n);
    progress(n);
  }
  FinishResponse(c);
}

void HttpServer::FinishResponse(Connection& c) {
  c.response = HttpResponse();
  c.out.clear();
  c.out.shrink_to_fit();
  if (c.closeAfter) {
    // Half-close, then read and drop what the client still sends until it closes too:
    // closing with unread bytes would reset the connection and could lose the answer.
    shutdown(c.fd, SHUT_WR);
    c.in.clear();
    c.phase = Connection::Phase::kLingering;
    // A fixed time, not a rate.
    c.deadline = Clock::now() + limits_.lingerTimeout;
    Watch(c, EPOLLIN | EPOLLRDHUP);
    return;
  }
  c.phase = Connection::Phase::kHead;
  c.phaseStart = Clock::now();
  c.deadline = c.phaseStart + limits_.headTimeout;
  c.request = HttpRequest();
  c.route = nullptr;
  c.logMethod.clear();
  c.logPath.clear();
  c.bodyWire = 0;
  c.scanned = 0;
  if (c.in.empty()) c.in.shrink_to_fit();  // an idle connection holds no buffer
  Watch(c, EPOLLIN | EPOLLRDHUP);
  // A request that came right behind the last one (pipelined) is already here.
  if (!c.in.empty()) StartRequest(c);
}

// Reads and drops bytes; it closes at end of file, on an error, or once more than kMaxLingerBytes
// (1 MiB) were dropped.
void HttpServer::Linger(Connection& c) {
  char piece[kReadPiece];
  const ssize_t n = recv(c.fd, piece, sizeof piece, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n > 0) c.lingered += static_cast<uint64_t>(n);
  if (n <= 0 || c.lingered > kMaxLingerBytes) Close(c.id);
}

// Unknown ids are ignored, so closing twice is harmless. The socket leaves epoll before its
// Connection is destroyed.
void HttpServer::Close(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  ReleaseBody(*it->second);
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second->fd, nullptr);
  connections_.erase(it);
}

void HttpServer::CheckDeadlines(std::chrono::steady_clock::time_point now) {
  // Ids are gathered first, because Refuse and Close change connections_.
  std::vector<uint64_t> late;
  for (const auto& [id, c] : connections_) {
    if (c->phase != Connection::Phase::kHandling && now >= c->deadline) late.push_back(id);
  }
  for (const uint64_t id : late) {
    auto it = connections_.find(id);
    if (it == connections_.end()) continue;
    Connection& c = *it->second;
    // Only a client that sent part of a request gets 408 (Refuse then gives it a write deadline);
    // idle, writing and lingering ones are closed without an answer.
    const bool started = c.phase == Connection::Phase::kBody || (c.phase == Connection::Phase::kHead && !c.in.empty());
    if (started) {
      Refuse(c, 408);  // too slow: told so, then closed
    } else {
      Close(id);  // idle, or not taking its answer
    }
  }
}

}  // namespace vmp::server
