// CInternet: the one-shot HTTP GET of the online catalogue (the song list and a song
// file), through libcurl, into a buffer of fixed capacity.
//
// Every fetch is bounded: a connection time-out, a receive time-out (the longest silence
// between the request and the first byte or between two pieces of the reply) and a time-out
// for the whole request; a reply that reaches the capacity is refused whole. Only http and
// https addresses are fetched, redirects are not followed, https certificates are checked
// against the system's authorities, and the connection is direct (no proxy).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vmp {

// The capacity of every download of the program.
inline constexpr int kInternetCapacity = 262144;
inline constexpr const char* kInternetAgent = "GetHtml";

inline constexpr const char* kInternetConnectionFailed = "インターネットの接続に失敗しました。";
// Follows the address when it cannot be read.
inline constexpr const char* kInternetReadFailed = "読み込みに失敗しました。";
inline constexpr const char* kInternetReadError = "インターネット読み込みエラー";

// The catalogue server address setting: "server = URL" in this file of the user folder.
inline constexpr const char* kCatalogueSettingsFile = "catalogue.conf";
// The default reaches velmorant-server started with its defaults on this computer.
inline constexpr const char* kDefaultCatalogueServer = "http://127.0.0.1:8080";
std::string CatalogueServerSetting(const std::string& userFolder);

struct InternetTimeouts {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds receive{10000};
  std::chrono::milliseconds total{120000};
};

enum class FetchResult {
  kOk,            // a 2xx reply below the capacity: Data() holds it
  kNoConnection,  // the HTTP client cannot start: kInternetConnectionFailed
  kCannotOpen,    // refused, unreachable, timed out, not 2xx, cut: "<address>" kInternetReadFailed
  kTooLarge,      // the reply reaches the capacity: kInternetReadError, shown
  kCancelled,     // the caller cancelled
};

class CInternet {
 public:
  // Received bytes so far and the size the server announced (-1 when it did not).
  using Progress = std::function<void(int received, int64_t expected)>;

  explicit CInternet(int capacity = kInternetCapacity);

  // Fetches the address with one GET; true with the reply in Data(). A reply that reaches
  // the capacity shows kInternetReadError and is dropped. `progress` is called on this
  // thread whenever more bytes arrived; setting `*cancel` ends the fetch within about 50 ms.
  // Any thread; one fetch at a time per object.
  bool Fetch(const std::string& address, const InternetTimeouts& timeouts = {},
             const Progress& progress = {}, const std::atomic<bool>* cancel = nullptr);

  FetchResult Result() const { return result_; }
  // The reply of the last successful fetch; empty after a failure.
  std::span<const uint8_t> Data() const;
  int ByteCount() const { return byteCount_; }
  int Capacity() const { return static_cast<int>(data_.size()); }
  // The last failure's text (Japanese, as shown to the user); empty after success.
  const std::string& Message() const { return message_; }
  // The cause of the last failure in English (logs, the command line).
  const std::string& Detail() const { return detail_; }

 private:
  std::vector<uint8_t> data_;
  int byteCount_ = 0;
  FetchResult result_ = FetchResult::kCannotOpen;
  std::string message_;
  std::string detail_;
};

}  // namespace vmp
