// The transfer server: keeps uploaded song files for a short time so that a phone on the
// same network can fetch them from the address shown in the QR code. With a catalogue
// folder it also serves the song catalogue (catalogue_server.h).
//
//   POST /work/get_file.php   name=NAME.mid&data=BASE64   -> 200 "ID,URL"
//   POST /work/get_file.php   del=URL (or the bare key)     -> 200 "OK", 404 when unknown
//   GET  /d/KEY.mid                                           -> the file, 404 when unknown
//
// Files are stored under random 128-bit keys in a folder of the server's own; names and
// paths from requests never reach the file system. Uploads expire, the number kept is
// bounded, and a request that breaks any rule gets 400 (or 413/503) and stores nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/catalogue_server.h"

namespace httplib {
class Server;
}

namespace vmp::server {

struct ServerOptions {
  std::string listenHost = "127.0.0.1";
  int listenPort = 8080;           // 0: any free port
  std::string publicUrl;           // base of download addresses; empty: from the bound address
  std::string storageFolder;       // created when missing
  size_t maxFileBytes = 1 << 20;   // largest file accepted
  std::chrono::seconds expiry{30 * 60};
  size_t maxFiles = 64;            // files kept at once
  bool log = true;                 // one line per request on stderr
  std::string catalogueFolder;     // served as the song catalogue when set
};

class TransferServer {
 public:
  explicit TransferServer(ServerOptions options);
  ~TransferServer();
  TransferServer(const TransferServer&) = delete;
  TransferServer& operator=(const TransferServer&) = delete;

  // Binds the listening socket; false with `error` set when that fails.
  bool Bind(std::string& error);
  int BoundPort() const { return port_; }
  const std::string& PublicUrl() const { return publicUrl_; }
  // Serves until Stop() (from another thread or a signal handler's helper thread).
  void Serve();
  void Stop();

 private:
  struct Entry {
    std::string path;
    std::chrono::steady_clock::time_point expires;
  };
  void SetUpRoutes();
  void Sweep();  // caller holds mutex_
  std::string Upload(const std::string& name, const std::string& data, int& status);
  int Delete(const std::string& keyOrUrl);
  bool Load(const std::string& key, std::string& bytes);

  ServerOptions options_;
  std::unique_ptr<httplib::Server> http_;
  int port_ = 0;
  std::string publicUrl_;
  Catalogue catalogue_;
  std::mutex mutex_;
  std::map<std::string, Entry> files_;
  uint64_t nextId_ = 1;
  std::thread sweeper_;
  std::condition_variable sweepWake_;
  bool stopping_ = false;
};

// Percent-decoding of one form field ('+' is a blank); false on a malformed escape.
bool FormDecode(const std::string& text, std::string& out);
// Splits an application/x-www-form-urlencoded body; false when a field is malformed or
// repeated.
bool ParseForm(const std::string& body, std::map<std::string, std::string>& fields);
// 32 lower-case hexadecimal digits from the system's random source.
std::string NewKey();

}  // namespace vmp::server
