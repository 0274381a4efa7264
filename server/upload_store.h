// The uploads of the transfer server: files under random 128-bit keys in a folder of the
// server's own, kept for a limited time and counted against a global and a per-client
// limit.
//
// The folder: the storage folder named by the user when the server creates it, else a
// "velmorant-server" folder the server creates inside it. The server's folder holds its
// lock file (velmorant-server.lock, the mark that the folder is the server's), which a
// running server keeps locked: a second server on the same storage is refused. Folders are
// created with mode 0700; the mode of a folder the server did not create is never changed.
// At start the server removes what an earlier run of its own left there (its key-named
// files, owned by the same user), nothing else.
//
// A file is stored completely and durably (written, flushed to the disk, closed, renamed
// into place) before it counts as stored; a failure leaves nothing behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>

namespace vmp::server {

inline constexpr const char* kStorageLockFile = "velmorant-server.lock";
inline constexpr const char* kStorageSubfolder = "velmorant-server";

struct StoreLimits {
  size_t maxFiles = 64;           // kept at once
  size_t maxFilesPerClient = 16;  // kept at once for one client address
  std::chrono::seconds expiry{30 * 60};
};

enum class StoreResult {
  kStored,
  kFull,        // maxFiles reached
  kClientFull,  // maxFilesPerClient reached for this client
  kNoSpace,     // the file system is full (or a quota reached)
  kFailed,      // any other write failure
};

class UploadStore {
 public:
  explicit UploadStore(StoreLimits limits) : limits_(limits) {}
  // Removes the files it keeps; the lock ends with the process's hold on it.
  ~UploadStore();
  UploadStore(const UploadStore&) = delete;
  UploadStore& operator=(const UploadStore&) = delete;

  // Takes the storage folder `folder` (see above). False with `error` set when no folder
  // of the server's own can be had or another server holds it.
  bool Open(const std::string& folder, std::string& error);
  // The folder the files are in.
  const std::string& Folder() const { return folder_; }

  StoreResult Store(std::span<const uint8_t> bytes, const std::string& client, std::string& key);
  // False when the key is not kept (unknown or expired).
  bool Remove(const std::string& key);
  // An open descriptor of the key's file, -1 when the key is not kept.
  int OpenFile(const std::string& key);
  // Removes the expired files.
  void Sweep();

 private:
  struct Entry {
    std::string client;
    std::chrono::steady_clock::time_point expires;
  };
  void SweepLocked();
  void Forget(std::map<std::string, Entry>::iterator it);  // caller holds mutex_
  void RemoveLeftovers();

  StoreLimits limits_;
  std::string folder_;
  int dirFd_ = -1;
  int lockFd_ = -1;
  std::mutex mutex_;
  std::map<std::string, Entry> files_;
  std::map<std::string, size_t> perClient_;  // kept and being written, by client
  size_t pending_ = 0;                       // being written
};

// 32 lower-case hexadecimal digits from the system's random source.
std::string NewKey();
bool IsKey(const std::string& text);

}  // namespace vmp::server
