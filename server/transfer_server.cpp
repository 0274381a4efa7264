#include "server/transfer_server.h"

#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/services.h"

namespace vmp::server {
namespace {

constexpr const char* kFormPath = "/work/get_file.php";
constexpr size_t kMaxNameBytes = 255;

bool IsKey(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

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

void Reply(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=us-ascii");
}

}  // namespace

bool FormDecode(const std::string& text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= text.size()) return false;
      const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

bool ParseForm(const std::string& body, std::map<std::string, std::string>& fields) {
  fields.clear();
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    std::string name, value;
    if (!FormDecode(pair.substr(0, eq), name) || !FormDecode(pair.substr(eq + 1), value)) return false;
    if (!fields.emplace(std::move(name), std::move(value)).second) return false;
    start = end + 1;
  }
  return true;
}

std::string NewKey() {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (errno != EINTR) throw std::runtime_error("no random source");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string key;
  for (uint8_t b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

TransferServer::TransferServer(ServerOptions options)
    : options_(std::move(options)), http_(std::make_unique<httplib::Server>()) {}

TransferServer::~TransferServer() {
  Stop();
  if (sweeper_.joinable()) sweeper_.join();
  // Nobody can fetch the files of a stopped server.
  for (const auto& [key, entry] : files_) {
    std::error_code ec;
    std::filesystem::remove(entry.path, ec);
  }
}

bool TransferServer::Bind(std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(options_.storageFolder, ec);
  if (!fs::is_directory(options_.storageFolder, ec)) {
    error = "cannot create the storage folder " + options_.storageFolder;
    return false;
  }
  ::chmod(options_.storageFolder.c_str(), 0700);
  // Files of an earlier run are no longer known to anyone: remove them.
  for (const auto& e : fs::directory_iterator(options_.storageFolder, ec)) {
    const fs::path p = e.path();
    if (p.extension() == ".mid" && IsKey(p.stem().string())) fs::remove(p, ec);
    if (p.extension() == ".part") fs::remove(p, ec);
  }

  if (!options_.catalogueFolder.empty()) {
    std::vector<std::string> warnings;
    if (!catalogue_.Load(options_.catalogueFolder, error, warnings)) return false;
    for (const std::string& warning : warnings) std::fprintf(stderr, "velmorant-server: catalogue: %s\n", warning.c_str());
  }
  SetUpRoutes();
  if (options_.listenPort == 0) {
    port_ = http_->bind_to_any_port(options_.listenHost);
  } else {
    port_ = http_->bind_to_port(options_.listenHost, options_.listenPort) ? options_.listenPort : -1;
  }
  if (port_ <= 0) {
    error = "cannot listen on " + options_.listenHost + ":" + std::to_string(options_.listenPort);
    return false;
  }
  publicUrl_ = options_.publicUrl;
  if (publicUrl_.empty()) {
    std::string host = options_.listenHost;
    if (host == "0.0.0.0" || host == "::" || host.empty()) {
      host = LanAddress();
      if (host.empty()) host = "127.0.0.1";
    }
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    publicUrl_ = "http://" + host + ":" + std::to_string(port_);
  }
  while (!publicUrl_.empty() && publicUrl_.back() == '/') publicUrl_.pop_back();
  if (!options_.catalogueFolder.empty()) {
    // The player refuses a list that reaches its 262144-byte download buffer.
    const size_t listBytes = catalogue_.ListReply(publicUrl_).size();
    if (listBytes >= 262144) {
      std::fprintf(stderr, "velmorant-server: catalogue: the list is %zu bytes; the player reads at most 262143\n",
                   listBytes);
    }
  }
  return true;
}

void TransferServer::SetUpRoutes() {
  httplib::Server& http = *http_;
  // Base64 of the largest file, the field names and some slack; larger bodies get 413.
  http.set_payload_max_length((options_.maxFileBytes + 2) / 3 * 4 * 3 + 1024);
  http.set_read_timeout(5, 0);
  http.set_write_timeout(5, 0);
  http.set_keep_alive_timeout(5);
  http.set_keep_alive_max_count(20);

  http.Post(kFormPath, [this](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
    const std::string type = req.get_header_value("Content-Type");
    if (type.rfind("application/x-www-form-urlencoded", 0) != 0) {
      Reply(res, 400, "form expected");
      return;
    }
    std::string body;
    const size_t limit = (options_.maxFileBytes + 2) / 3 * 4 * 3 + 1024;
    bool tooLarge = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) > limit;
    const bool read = !tooLarge && reader([&](const char* data, size_t length) {
      if (body.size() + length > limit) {
        tooLarge = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    if (tooLarge) {
      Reply(res, 413, "too large");
      return;
    }
    if (!read) {
      Reply(res, 400, "incomplete body");
      return;
    }
    std::map<std::string, std::string> fields;
    if (!ParseForm(body, fields)) {
      Reply(res, 400, "malformed form");
      return;
    }
    if (fields.size() == 1 && fields.count("del")) {
      const int status = Delete(fields["del"]);
      Reply(res, status, status == 200 ? "OK" : "not found");
      return;
    }
    if (fields.size() == 2 && fields.count("name") && fields.count("data")) {
      int status = 200;
      const std::string text = Upload(fields["name"], fields["data"], status);
      Reply(res, status, text);
      return;
    }
    Reply(res, 400, "fields name and data, or del, expected");
  });

  if (!options_.catalogueFolder.empty()) catalogue_.AddRoutes(http, &publicUrl_);

  http.Get(R"(/d/([0-9a-f]{32})\.mid)", [this](const httplib::Request& req, httplib::Response& res) {
    std::string bytes;
    if (!Load(req.matches[1].str(), bytes)) {
      Reply(res, 404, "not found");
      return;
    }
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(bytes), "audio/midi");
  });

  if (options_.log) {
    http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      // Download addresses are the files' keys: they are not written to the log.
      std::string path = req.path;
      if (path.rfind("/d/", 0) == 0) path = "/d/(key)";
      // Uploads are read by the route itself: their size is the declared length.
      const unsigned long long length = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
      // The path and method come from the client: only printable ASCII reaches the log.
      std::string method = req.method;
      for (std::string* text : {&path, &method}) {
        if (text->size() > 200) text->resize(200);
        for (char& c : *text) {
          if (c < 0x21 || c > 0x7E) c = '?';
        }
      }
      std::fprintf(stderr, "%s %s %s %s %d %llu\n", UtcNow().c_str(), req.remote_addr.c_str(), method.c_str(),
                   path.c_str(), res.status, length);
    });
  }
}

void TransferServer::Sweep() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = files_.begin(); it != files_.end();) {
    if (it->second.expires <= now) {
      std::error_code ec;
      std::filesystem::remove(it->second.path, ec);
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
}

std::string TransferServer::Upload(const std::string& name, const std::string& data, int& status) {
  if (name.empty() || name.size() > kMaxNameBytes || ExtensionOf(name) != "mid" ||
      name.find_first_of(std::string("\0/\\", 3)) != std::string::npos) {
    status = 400;
    return "only .mid files";
  }
  std::vector<uint8_t> bytes;
  if (data.size() > (options_.maxFileBytes + 2) / 3 * 4) {
    status = 413;
    return "too large";
  }
  if (!Base64Decode(data, bytes) || bytes.empty()) {
    status = 400;
    return "data is not Base64";
  }
  if (bytes.size() > options_.maxFileBytes) {
    status = 413;
    return "too large";
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Sweep();
  if (files_.size() >= options_.maxFiles) {
    status = 503;
    return "too many files";
  }
  const std::string key = NewKey();
  const std::string path = options_.storageFolder + "/" + key + ".mid";
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) {
      std::error_code ec;
      std::filesystem::remove(part, ec);
      status = 500;
      return "cannot store";
    }
  }
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    status = 500;
    return "cannot store";
  }
  files_[key] = Entry{path, std::chrono::steady_clock::now() + options_.expiry};
  status = 200;
  return std::to_string(nextId_++) + "," + publicUrl_ + "/d/" + key + ".mid";
}

int TransferServer::Delete(const std::string& keyOrUrl) {
  std::string key = keyOrUrl;
  const size_t slash = key.rfind('/');
  if (slash != std::string::npos) key = key.substr(slash + 1);
  if (key.size() > 4 && key.compare(key.size() - 4, 4, ".mid") == 0) key.resize(key.size() - 4);
  if (!IsKey(key)) return 404;
  std::lock_guard<std::mutex> lock(mutex_);
  Sweep();
  auto it = files_.find(key);
  if (it == files_.end()) return 404;
  std::error_code ec;
  std::filesystem::remove(it->second.path, ec);
  files_.erase(it);
  return 200;
}

bool TransferServer::Load(const std::string& key, std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  Sweep();
  auto it = files_.find(key);
  if (it == files_.end()) return false;
  std::vector<uint8_t> data;
  if (!ReadWholeFile(it->second.path, data, options_.maxFileBytes)) return false;
  bytes.assign(data.begin(), data.end());
  return true;
}

void TransferServer::Serve() {
  sweeper_ = std::thread([this] {
    const auto period = std::min<std::chrono::seconds>(options_.expiry, std::chrono::seconds(10));
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      sweepWake_.wait_for(lock, std::max(period, std::chrono::seconds(1)));
      Sweep();
    }
  });
  http_->listen_after_bind();
}

void TransferServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  sweepWake_.notify_all();
  http_->stop();
}

}  // namespace vmp::server
