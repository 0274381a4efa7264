#include "server/upload_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vmp::server {
namespace {

constexpr const char* kPartSuffix = ".mid.part";

// A folder of this user's that holds this user's lock file: one the server made.
bool IsServerFolder(const std::string& folder) {
  struct stat dir{}, lock{};
  return ::stat(folder.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode) && dir.st_uid == geteuid() &&
         ::lstat((folder + "/" + kStorageLockFile).c_str(), &lock) == 0 && S_ISREG(lock.st_mode) &&
         lock.st_uid == geteuid();
}

// Creates `folder` (its parents as needed) with mode 0700; false when it already exists
// or cannot be made.
bool CreateOwnFolder(const std::string& folder) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(folder).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  return ::mkdir(folder.c_str(), 0700) == 0;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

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

bool IsKey(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

UploadStore::~UploadStore() {
  // Nobody can fetch the files of a stopped server.
  for (const auto& [key, entry] : files_) ::unlinkat(dirFd_, (key + ".mid").c_str(), 0);
  if (dirFd_ >= 0) ::close(dirFd_);
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool UploadStore::Open(const std::string& folder, std::string& error) {
  std::string own = folder;
  bool created = CreateOwnFolder(own);
  if (!created && !IsServerFolder(own)) {
    // Somebody else's folder (or one an earlier version made): a folder of our own inside.
    own = folder + "/" + kStorageSubfolder;
    created = CreateOwnFolder(own);
    if (!created && !IsServerFolder(own)) {
      struct stat st{};
      error = ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)
                  ? "cannot create the storage folder " + folder
                  : "cannot use the storage folder " + folder + ": " + own +
                        " exists and is not a velmorant-server folder of this user";
      return false;
    }
  }
  const std::string lockPath = own + "/" + kStorageLockFile;
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) {
    error = "cannot create " + lockPath + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    char text[32] = {};
    const ssize_t n = ::pread(lockFd_, text, sizeof text - 1, 0);
    const long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
    error = "another velmorant-server" + (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string()) +
            " uses the storage folder " + own + "; give each server a --storage of its own";
    ::close(lockFd_);
    lockFd_ = -1;
    return false;
  }
  // The process number only helps the message of a second server.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lockFd_, 0) == 0) {
    [[maybe_unused]] const ssize_t n = ::pwrite(lockFd_, pid.data(), pid.size(), 0);
  }
  dirFd_ = ::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) {
    error = "cannot open the storage folder " + own + ": " + std::strerror(errno);
    return false;
  }
  folder_ = own;
  RemoveLeftovers();
  return true;
}

void UploadStore::RemoveLeftovers() {
  // Files of an earlier run of this server are no longer known to anyone.
  const int fd = ::dup(dirFd_);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) ::close(fd);
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // A key, then ".mid" or ".mid.part".
    const size_t dot = name.find('.');
    const std::string_view suffix = dot == std::string::npos ? "" : std::string_view(name).substr(dot);
    const bool made = IsKey(name.substr(0, dot)) && (suffix == ".mid" || suffix == kPartSuffix);
    struct stat st{};
    if (made && ::fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid()) {
      ::unlinkat(dirFd_, name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

StoreResult UploadStore::Store(std::span<const uint8_t> bytes, const std::string& client, std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    SweepLocked();
    if (files_.size() + pending_ >= limits_.maxFiles) return StoreResult::kFull;
    if (perClient_[client] >= limits_.maxFilesPerClient) return StoreResult::kClientFull;
    ++perClient_[client];
    ++pending_;
    do {
      key = NewKey();
    } while (files_.count(key));
  }
  const std::string name = key + ".mid";
  const std::string part = key + kPartSuffix;
  // Written, flushed and closed before the rename: only a whole file ever has the name,
  // and a full disk shows as an error here rather than as an empty file later.
  bool ok = false;
  int failure = 0;
  const int fd = ::openat(dirFd_, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    failure = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
      ok = false;
      failure = errno;
    }
    if (ok && ::renameat(dirFd_, part.c_str(), dirFd_, name.c_str()) != 0) {
      ok = false;
      failure = errno;
    }
    if (ok && ::fsync(dirFd_) != 0 && errno != EINVAL) {
      ok = false;
      failure = errno;
      ::unlinkat(dirFd_, name.c_str(), 0);
    }
    if (!ok) ::unlinkat(dirFd_, part.c_str(), 0);
  } else {
    failure = errno;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  --pending_;
  if (!ok) {
    if (--perClient_[client] == 0) perClient_.erase(client);
    return failure == ENOSPC || failure == EDQUOT || failure == EFBIG ? StoreResult::kNoSpace : StoreResult::kFailed;
  }
  files_[key] = Entry{client, std::chrono::steady_clock::now() + limits_.expiry};
  return StoreResult::kStored;
}

void UploadStore::Forget(std::map<std::string, Entry>::iterator it) {
  ::unlinkat(dirFd_, (it->first + ".mid").c_str(), 0);
  auto count = perClient_.find(it->second.client);
  if (count != perClient_.end() && --count->second == 0) perClient_.erase(count);
  files_.erase(it);
}

bool UploadStore::Remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  SweepLocked();
  auto it = files_.find(key);
  if (it == files_.end()) return false;
  Forget(it);
  return true;
}

int UploadStore::OpenFile(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  SweepLocked();
  if (!files_.count(key)) return -1;
  return ::openat(dirFd_, (key + ".mid").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

void UploadStore::Sweep() {
  std::lock_guard<std::mutex> lock(mutex_);
  SweepLocked();
}

void UploadStore::SweepLocked() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = files_.begin(); it != files_.end();) {
    auto next = std::next(it);
    if (it->second.expires <= now) Forget(it);
    it = next;
  }
}

}  // namespace vmp::server
