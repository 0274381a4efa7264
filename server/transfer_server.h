// The transfer server: keeps uploaded song files for a short time so that a phone on the
// same network can fetch them from the address shown in the QR code. With a catalogue
// folder it also serves the song catalogue (catalogue_server.h).
//
//   POST /work/get_file.php   name=NAME.mid&data=BASE64   -> 200 "ID,URL"
//   POST /work/get_file.php   del=URL (or the bare key)     -> 200 "OK", 404 when unknown
//   GET  /d/KEY.mid                                           -> the file, 404 when unknown
//
// Files are stored under random 128-bit keys in a folder of the server's own
// (upload_store.h); names and paths from requests never reach the file system. Uploads
// expire, the number kept is bounded overall and per client address, and a request that
// breaks any rule gets 400 (or 413, 429, 503, 507) and stores nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/catalogue_server.h"
#include "server/http_server.h"
#include "server/upload_store.h"

namespace vmp::server {

struct ServerOptions {
  std::string listenHost = "127.0.0.1";
  int listenPort = 8080;           // 0: any free port
  std::string publicUrl;           // base of download addresses; empty: from the bound address
  std::string storageFolder;       // the server's own folder is made there (upload_store.h)
  size_t maxFileBytes = 1 << 20;   // largest file accepted
  std::chrono::seconds expiry{30 * 60};
  size_t maxFiles = 64;            // files kept at once
  size_t maxFilesPerClient = 16;   // files kept at once for one client address
  bool log = true;                 // one line per request on stderr
  std::string catalogueFolder;     // served as the song catalogue when set
};

class TransferServer {
 public:
  explicit TransferServer(ServerOptions options);
  ~TransferServer();
  TransferServer(const TransferServer&) = delete;
  TransferServer& operator=(const TransferServer&) = delete;

  // Takes the storage folder, reads the catalogue and binds the listening socket; false
  // with `error` set when any of that fails.
  bool Bind(std::string& error);
  int BoundPort() const { return http_ ? http_->Port() : 0; }
  const std::string& PublicUrl() const { return publicUrl_; }
  const std::string& StorageFolder() const { return store_.Folder(); }
  // Serves until Stop() (from another thread).
  void Serve();
  void Stop();

 private:
  std::vector<HttpRoute> Routes();
  void Upload(const HttpRequest& request, const std::string& name, const std::string& data, HttpResponse& res);

  ServerOptions options_;
  UploadStore store_;
  std::unique_ptr<HttpServer> http_;
  std::string publicUrl_;
  Catalogue catalogue_;
  std::mutex mutex_;
  uint64_t nextId_ = 1;
  std::thread sweeper_;
  std::condition_variable sweepWake_;
  bool stopping_ = false;
};

// The largest request body the upload form takes for files of `maxFileBytes`: the Base64
// text with every character percent-encoded, the field names and some slack.
size_t UploadBodyLimit(size_t maxFileBytes);
// Splits an application/x-www-form-urlencoded body; false when a field is malformed or
// repeated.
bool ParseForm(const std::string& body, std::map<std::string, std::string>& fields);

}  // namespace vmp::server
