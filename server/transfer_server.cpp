#include "server/transfer_server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "common/services.h"

namespace vmp::server {
namespace {

constexpr const char* kFormPath = "/work/get_file.php";
constexpr size_t kMaxNameBytes = 255;

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The first non-loopback IPv4 address of an interface that is up, for download
// addresses when the server listens on every address.
std::string LanAddress() {
  ifaddrs* list = nullptr;
  std::string found;
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
  }
  freeifaddrs(list);
  return found;
}

// "/d/" followed by a key and ".mid".
bool IsDownloadPath(const std::string& path) {
  return path.size() == 3 + 32 + 4 && path.compare(0, 3, "/d/") == 0 && IsKey(path.substr(3, 32)) &&
         path.compare(35, 4, ".mid") == 0;
}

void Log(const HttpLogEntry& e) {
  // Download addresses are the files' keys: they are not written to the log. Method and
  // path come from the client: only printable ASCII reaches the log.
  const std::string path = e.path.rfind("/d/", 0) == 0 ? "/d/(key)" : LogSafe(e.path);
  const std::string method = LogSafe(e.method);
  std::fprintf(stderr, "%s %s %s %s %d %llu\n", UtcNow().c_str(), e.client.c_str(), method.empty() ? "-" : method.c_str(),
               path.empty() ? "-" : path.c_str(), e.status, static_cast<unsigned long long>(e.bodyBytes));
}

}  // namespace

size_t UploadBodyLimit(size_t maxFileBytes) { return (maxFileBytes + 2) / 3 * 4 * 3 + 1024; }

bool ParseForm(const std::string& body, std::map<std::string, std::string>& fields) {
  fields.clear();
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!ParseUrlEncoded(body, pairs)) return false;
  for (auto& [name, value] : pairs) {
    if (!fields.emplace(std::move(name), std::move(value)).second) return false;
  }
  return true;
}

TransferServer::TransferServer(ServerOptions options)
    : options_(std::move(options)),
      store_(StoreLimits{options_.maxFiles, options_.maxFilesPerClient, options_.expiry}) {}

TransferServer::~TransferServer() {
  Stop();
  if (sweeper_.joinable()) sweeper_.join();
  http_.reset();  // handlers still running end before the store goes
}

bool TransferServer::Bind(std::string& error) {
  if (!store_.Open(options_.storageFolder, error)) return false;
  if (!options_.catalogueFolder.empty()) {
    std::vector<std::string> warnings;
    if (!catalogue_.Load(options_.catalogueFolder, error, warnings)) return false;
    for (const std::string& warning : warnings) std::fprintf(stderr, "velmorant-server: catalogue: %s\n", warning.c_str());
  }
  HttpServerLimits limits;
  // Room for two uploads of the largest size beside many small ones.
  limits.bodyBudgetBytes = std::max<uint64_t>(limits.bodyBudgetBytes, 2 * UploadBodyLimit(options_.maxFileBytes));
  // Two descriptors per connection (the socket and a file being sent), some to spare.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    limits.maxConnections = std::clamp<size_t>((files.rlim_cur - std::min<rlim_t>(files.rlim_cur, 32)) / 2, 16,
                                               limits.maxConnections);
  }
  http_ = std::make_unique<HttpServer>(Routes(), limits, options_.log ? Log : std::function<void(const HttpLogEntry&)>());
  if (!http_->Bind(options_.listenHost, options_.listenPort, error)) return false;
  publicUrl_ = options_.publicUrl;
  if (publicUrl_.empty()) {
    std::string host = options_.listenHost;
    if (host == "0.0.0.0" || host == "::" || host.empty()) {
      host = LanAddress();
      if (host.empty()) host = "127.0.0.1";
    }
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    publicUrl_ = "http://" + host + ":" + std::to_string(http_->Port());
  }
  while (!publicUrl_.empty() && publicUrl_.back() == '/') publicUrl_.pop_back();
  if (!options_.catalogueFolder.empty()) {
    catalogue_.Publish(publicUrl_);
    // The player refuses a list that reaches its 262144-byte download buffer.
    if (catalogue_.ListBytes() >= 262144) {
      std::fprintf(stderr, "velmorant-server: catalogue: the list is %zu bytes; the player reads at most 262143\n",
                   catalogue_.ListBytes());
    }
  }
  return true;
}

std::vector<HttpRoute> TransferServer::Routes() {
  std::vector<HttpRoute> routes;
  routes.push_back(HttpRoute{
      "POST", [](const std::string& path) { return path == kFormPath; }, UploadBodyLimit(options_.maxFileBytes),
      [this](const HttpRequest& req, HttpResponse& res) {
        const std::string* type = req.Header("content-type");
        if (!type || type->rfind("application/x-www-form-urlencoded", 0) != 0) {
          res.Text(400, "form expected");
          return;
        }
        std::map<std::string, std::string> fields;
        if (!ParseForm(req.body, fields)) {
          res.Text(400, "malformed form");
          return;
        }
        if (fields.size() == 1 && fields.count("del")) {
          std::string key = fields["del"];
          const size_t slash = key.rfind('/');
          if (slash != std::string::npos) key = key.substr(slash + 1);
          if (key.size() > 4 && key.compare(key.size() - 4, 4, ".mid") == 0) key.resize(key.size() - 4);
          const bool removed = IsKey(key) && store_.Remove(key);
          res.Text(removed ? 200 : 404, removed ? "OK" : "not found");
          return;
        }
        if (fields.size() == 2 && fields.count("name") && fields.count("data")) {
          Upload(req, fields["name"], fields["data"], res);
          return;
        }
        res.Text(400, "fields name and data, or del, expected");
      }});
  routes.push_back(HttpRoute{"GET", IsDownloadPath, 0, [this](const HttpRequest& req, HttpResponse& res) {
                               const int fd = store_.OpenFile(req.path.substr(3, 32));
                               if (fd < 0 || !res.SendFile(fd, "audio/midi")) {
                                 res.Text(404, "not found");
                                 return;
                               }
                               res.headers.emplace_back("Cache-Control", "no-store");
                             }});
  if (!options_.catalogueFolder.empty()) catalogue_.AddRoutes(routes);
  return routes;
}

void TransferServer::Upload(const HttpRequest& req, const std::string& name, const std::string& data,
                            HttpResponse& res) {
  if (name.empty() || name.size() > kMaxNameBytes || ExtensionOf(name) != "mid" ||
      name.find_first_of(std::string("\0/\\", 3)) != std::string::npos) {
    res.Text(400, "only .mid files");
    return;
  }
  std::vector<uint8_t> bytes;
  if (data.size() > (options_.maxFileBytes + 2) / 3 * 4) {
    res.Text(413, "too large");
    return;
  }
  if (!Base64Decode(data, bytes) || bytes.empty()) {
    res.Text(400, "data is not Base64");
    return;
  }
  if (bytes.size() > options_.maxFileBytes) {
    res.Text(413, "too large");
    return;
  }
  std::string key;
  switch (store_.Store(bytes, req.clientAddress, key)) {
    case StoreResult::kStored: break;
    case StoreResult::kFull: res.Text(503, "too many files"); return;
    case StoreResult::kClientFull: res.Text(429, "too many files from this address"); return;
    case StoreResult::kNoSpace: res.Text(507, "storage full"); return;
    case StoreResult::kFailed: res.Text(500, "cannot store"); return;
  }
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = nextId_++;
  }
  res.Text(200, std::to_string(id) + "," + publicUrl_ + "/d/" + key + ".mid");
}

void TransferServer::Serve() {
  sweeper_ = std::thread([this] {
    const auto period = std::min<std::chrono::seconds>(options_.expiry, std::chrono::seconds(10));
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      sweepWake_.wait_for(lock, std::max(period, std::chrono::seconds(1)));
      lock.unlock();
      store_.Sweep();
      lock.lock();
    }
  });
  http_->Serve();
}

void TransferServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  sweepWake_.notify_all();
  if (http_) http_->Stop();
}

}  // namespace vmp::server
