#include "transfer/phone_transfer.h"

#include <curl/curl.h>

#include <cctype>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/services.h"
#include "platform/folders.h"

namespace vmp {
namespace {

// Files larger than this are not read for an upload (phone files stay far below it).
constexpr size_t kMaxUploadFileBytes = size_t(16) << 20;

std::string PercentEncodeFormSpecials(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    switch (c) {
      case '+': out += "%2B"; break;
      case '/': out += "%2F"; break;
      case '=': out += "%3D"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool NormaliseServerAddress(std::string_view text, std::string& out) {
  std::string t = Trim(text);
  std::string scheme;
  for (const char* s : {"http", "https"}) {
    const std::string prefix = std::string(s) + "://";
    if (t.size() > prefix.size()) {
      std::string head = t.substr(0, prefix.size());
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (head == prefix) scheme = s;
    }
  }
  if (scheme.empty()) return false;
  std::string rest = t.substr(scheme.size() + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host = rest, port;
  if (!rest.empty() && rest[0] == '[') {  // [IPv6]
    const size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    host = rest.substr(0, close + 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
    for (size_t i = 1; i + 1 < host.size(); ++i) {
      const char c = host[i];
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    if (host.size() < 3) return false;
  } else {
    const size_t colon = rest.find(':');
    if (colon != std::string::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
    }
    if (host.empty()) return false;
    for (char c : host) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    }
  }
  if (rest.size() != host.size() && port.empty()) return false;
  if (!port.empty()) {
    if (port.size() > 5) return false;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    const int n = std::stoi(port);
    if (n < 1 || n > 65535) return false;
  }
  out = scheme + "://" + host + (port.empty() ? "" : ":" + port);
  return true;
}

std::string TransferServerSetting(const std::string& userFolder) {
  return ServerAddressSetting(userFolder, kTransferSettingsFile, kDefaultTransferServer);
}

std::string ServerAddressSetting(const std::string& userFolder, const char* fileName,
                                 const char* fallback) {
  std::ifstream in(JoinPath(userFolder, fileName));
  std::string line, result = fallback;
  for (int lines = 0; lines < 1000 && std::getline(in, line); ++lines) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos || Trim(t.substr(0, eq)) != "server") continue;
    std::string address;
    if (NormaliseServerAddress(t.substr(eq + 1), address)) result = address;
  }
  return result;
}

std::string UploadName(std::string_view path) {
  return std::string(kUploadNameStem) + "." + ExtensionOf(FileNameOf(path));
}

std::string FormBase64(std::span<const uint8_t> bytes) {
  return PercentEncodeFormSpecials(Base64Encode(bytes));
}

std::string UploadBody(std::string_view name, std::span<const uint8_t> bytes) {
  return "name=" + std::string(name) + "&data=" + FormBase64(bytes);
}

std::string DeleteBody(std::string_view serverKey) {
  return "del=" + PercentEncodeFormSpecials(serverKey);
}

std::string ServerKeyOfReply(std::string_view reply) {
  const size_t zero = reply.find('\0');
  if (zero != std::string_view::npos) reply = reply.substr(0, zero);
  const size_t comma = reply.find(',');
  if (comma == std::string_view::npos) return {};
  return std::string(reply.substr(comma + 1));
}

CPhoneTransfer::CPhoneTransfer(std::string serverAddress, TransferTimeouts timeouts)
    : server_(std::move(serverAddress)), timeouts_(timeouts) {
  std::string normal;
  if (NormaliseServerAddress(server_, normal)) server_ = normal;
}

bool CPhoneTransfer::Post(const std::string& body, long& status, std::string& reply, std::string* detail) {
  InitCurl();
  status = 0;
  reply.clear();
  std::string normal;
  if (!NormaliseServerAddress(server_, normal)) {
    if (detail) *detail = "the transfer server address is not an http or https address: " + server_;
    return false;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    if (detail) *detail = "libcurl cannot start a request";
    return false;
  }
  const std::string url = normal + kTransferPath;
  curl_slist* headers = curl_slist_append(nullptr, kTransferFormHeader);
  // The reply is kept up to its limit; anything past it is read and dropped.
  auto write = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* out = static_cast<std::string*>(user);
    const size_t n = size * count;
    if (out->size() < kMaxTransferReplyBytes) out->append(data, std::min(n, kMaxTransferReplyBytes - out->size()));
    return n;
  };
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  else if (detail) *detail = std::string(curl_easy_strerror(code)) + " (" + url + ")";
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return code == CURLE_OK;
}

TransferResult CPhoneTransfer::Upload(const std::string& path, std::string& serverKey, std::string* detail) {
  serverKey.clear();
  if (ExtensionOf(FileNameOf(path)) != "mid") return TransferResult::kNotMidi;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, kMaxUploadFileBytes)) {
    if (detail) *detail = "cannot read " + path;
    return TransferResult::kFailed;
  }
  long status = 0;
  std::string reply;
  if (!Post(UploadBody(UploadName(path), bytes), status, reply, detail)) return TransferResult::kFailed;
  const size_t zero = reply.find('\0');
  if (zero != std::string::npos) reply.resize(zero);
  if (status != 200 || reply.empty()) {
    if (detail) *detail = "the server answered " + std::to_string(status) + (reply.empty() ? " without text" : ": " + reply.substr(0, 200));
    return TransferResult::kFailed;
  }
  std::string key = ServerKeyOfReply(reply);
  if (key.size() > kMaxServerKeyBytes) {
    // A cut address would show and delete a wrong one.
    if (detail) *detail = "the server's address is longer than 1023 bytes";
    return TransferResult::kFailed;
  }
  serverKey = std::move(key);
  return TransferResult::kOk;
}

bool CPhoneTransfer::Delete(const std::string& serverKey, std::string* detail) {
  long status = 0;
  std::string reply;
  return Post(DeleteBody(serverKey), status, reply, detail);
}

}  // namespace vmp
