#include "transfer/internet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "platform/message_sink.h"
#include "transfer/phone_transfer.h"

namespace vmp {
namespace {

using Clock = std::chrono::steady_clock;

// How often the fetch loop looks at the cancel flag and the receive time-out.
constexpr int kPollMs = 50;

struct FetchState {
  CURL* curl = nullptr;
  uint8_t* buffer = nullptr;
  size_t capacity = 0;
  size_t received = 0;
  bool tooLarge = false;
  Clock::time_point lastActivity;
};

bool IsSuccess(long status) { return status >= 200 && status <= 299; }

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<FetchState*>(user);
  const size_t n = size * count;
  state->lastActivity = Clock::now();
  long status = 0;
  curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &status);
  // The text of an error page is not data: it is read and dropped.
  if (!IsSuccess(status)) return n;
  // Reaching the capacity refuses the whole reply (a cut song or list is not read).
  if (state->received + n >= state->capacity) {
    state->tooLarge = true;
    return 0;
  }
  std::memcpy(state->buffer + state->received, data, n);
  state->received += n;
  return n;
}

size_t WriteHeader(char*, size_t size, size_t count, void* user) {
  static_cast<FetchState*>(user)->lastActivity = Clock::now();
  return size * count;
}

}  // namespace

std::string CatalogueServerSetting(const std::string& userFolder) {
  return ServerAddressSetting(userFolder, kCatalogueSettingsFile, kDefaultCatalogueServer);
}

CInternet::CInternet(int capacity) : data_(static_cast<size_t>(std::max(capacity, 1)), 0) {}

std::span<const uint8_t> CInternet::Data() const {
  return {data_.data(), static_cast<size_t>(byteCount_)};
}

bool CInternet::Fetch(const std::string& address, const InternetTimeouts& timeouts,
                      const Progress& progress, const std::atomic<bool>* cancel) {
  InitCurl();
  byteCount_ = 0;
  message_.clear();
  detail_.clear();
  std::fill(data_.begin(), data_.end(), uint8_t{0});
  auto fail = [&](FetchResult result, std::string detail) {
    result_ = result;
    detail_ = std::move(detail);
    switch (result) {
      case FetchResult::kNoConnection: message_ = kInternetConnectionFailed; break;
      case FetchResult::kTooLarge: message_ = kInternetReadError; break;
      default: message_ = address + kInternetReadFailed; break;
    }
    if (result == FetchResult::kTooLarge) ShowMessage(kInternetReadError);
    byteCount_ = 0;
    return false;
  };

  CURL* curl = curl_easy_init();
  CURLM* multi = curl ? curl_multi_init() : nullptr;
  if (!multi) {
    if (curl) curl_easy_cleanup(curl);
    return fail(FetchResult::kNoConnection, "libcurl cannot start a request");
  }
  FetchState state;
  state.curl = curl;
  state.buffer = data_.data();
  state.capacity = data_.size();
  state.lastActivity = Clock::now();
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // a direct connection, whatever the environment says
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kInternetAgent);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
  curl_multi_add_handle(multi, curl);

  bool cancelled = false, silent = false, announcedTooLarge = false;
  size_t reported = 0;
  int running = 1;
  while (true) {
    if (curl_multi_perform(multi, &running) != CURLM_OK || !running) break;
    const auto now = Clock::now();
    curl_off_t connected = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
    // Until the connection stands, the connection time-out watches it.
    if (connected == 0) state.lastActivity = now;
    curl_off_t expected = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (IsSuccess(status) && expected >= static_cast<curl_off_t>(state.capacity)) {
      announcedTooLarge = true;
      break;
    }
    if (progress && state.received != reported) {
      reported = state.received;
      progress(static_cast<int>(reported), static_cast<int64_t>(expected));
    }
    if (cancel && cancel->load()) {
      cancelled = true;
      break;
    }
    if (now - state.lastActivity > timeouts.receive) {
      silent = true;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
  }
  CURLcode code = CURLE_OK;
  bool finished = false;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE) {
      code = message->data.result;
      finished = true;
    }
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(multi, curl);
  curl_easy_cleanup(curl);
  curl_multi_cleanup(multi);

  if (state.tooLarge || announcedTooLarge) {
    return fail(FetchResult::kTooLarge, "the reply reaches " + std::to_string(state.capacity) + " bytes");
  }
  if (cancelled) return fail(FetchResult::kCancelled, "cancelled");
  if (silent) {
    return fail(FetchResult::kCannotOpen,
                "no answer within " + std::to_string(timeouts.receive.count()) + " ms (" + address + ")");
  }
  if (!finished) return fail(FetchResult::kCannotOpen, "the request did not finish (" + address + ")");
  if (code != CURLE_OK) {
    return fail(FetchResult::kCannotOpen, std::string(curl_easy_strerror(code)) + " (" + address + ")");
  }
  if (!IsSuccess(status)) {
    return fail(FetchResult::kCannotOpen, "the server answered " + std::to_string(status) + " (" + address + ")");
  }
  if (progress && state.received != reported) progress(static_cast<int>(state.received), static_cast<int64_t>(state.received));
  byteCount_ = static_cast<int>(state.received);
  result_ = FetchResult::kOk;
  return true;
}

}  // namespace vmp
