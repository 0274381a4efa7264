// The phone transfer's two requests to the transfer server, through libcurl: the upload
// of the transfer file (answered with "ID,URL") and the deletion of that upload.
//
// Both run synchronously on the caller's thread and are bounded: a connection time-out,
// a time-out for the whole request and a 65535-byte reply. https addresses are checked
// against the system's certificate authorities.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vmp {

inline constexpr const char* kTransferPath = "/work/get_file.php";
inline constexpr const char* kTransferFormHeader = "Content-Type: application/x-www-form-urlencoded";
inline constexpr const char* kUploadNameStem = "Tonbell";
inline constexpr size_t kMaxTransferReplyBytes = 65535;
// The QR picture holds at most this many bytes of text.
inline constexpr size_t kMaxServerKeyBytes = 1023;

inline constexpr const char* kTransferErrorMessage = "通信でエラーが発生しました。";
inline constexpr const char* kTransferFileTypeMessage = "CQrDlg::ErrorMsg";

// The transfer server address setting: "server = URL" in this file of the user folder.
inline constexpr const char* kTransferSettingsFile = "transfer.conf";
// The default reaches velmorant-server started with its defaults on this computer.
inline constexpr const char* kDefaultTransferServer = "http://127.0.0.1:8080";

// Initialises libcurl once per process. Any thread; every request calls it first.
void InitCurl();

// Checks and normalises a server address: scheme http or https, a host, an optional port,
// nothing after them but an optional '/'. Gives "scheme://host[:port]"; false otherwise.
bool NormaliseServerAddress(std::string_view text, std::string& out);
// The server address from "transfer.conf" in `userFolder`, else the default. A line that
// does not hold a valid address is ignored.
std::string TransferServerSetting(const std::string& userFolder);
// The "server = URL" setting of `fileName` in `userFolder` (the last valid line), else
// `fallback`. Other lines, and lines after the first 1000, are ignored.
std::string ServerAddressSetting(const std::string& userFolder, const char* fileName,
                                 const char* fallback);

// "Tonbell." and the file's extension in lower case.
std::string UploadName(std::string_view path);
// Base64 as a form field: '+', '/' and '=' percent-encoded so that a form decoder gives
// them back (a raw '+' would reach it as a blank).
std::string FormBase64(std::span<const uint8_t> bytes);
// "name=NAME&data=" followed by the form-encoded Base64 of the bytes.
std::string UploadBody(std::string_view name, std::span<const uint8_t> bytes);
// "del=" followed by the key, its '+', '/' and '=' percent-encoded.
std::string DeleteBody(std::string_view serverKey);
// The reply up to its first zero byte; the key is the text after the first comma (empty
// without a comma).
std::string ServerKeyOfReply(std::string_view reply);

enum class TransferResult {
  kOk,         // uploaded; the key may still be empty (a reply without a comma)
  kNotMidi,    // the file's extension is not "mid": kTransferFileTypeMessage
  kFailed,     // cannot be read, sent or answered with 200 and text: kTransferErrorMessage
};

struct TransferTimeouts {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds total{10000};
};

class CPhoneTransfer {
 public:
  explicit CPhoneTransfer(std::string serverAddress, TransferTimeouts timeouts = {});

  // Uploads the file and sets *serverKey from the reply. `detail` gets the cause of a
  // failure in English (for logs and the command line).
  TransferResult Upload(const std::string& path, std::string& serverKey, std::string* detail = nullptr);
  // Sends the delete request; the reply is not read. False when it cannot be sent.
  bool Delete(const std::string& serverKey, std::string* detail = nullptr);

  const std::string& ServerAddress() const { return server_; }

 private:
  // POSTs the body; status and (bounded) reply out. False when the request failed.
  bool Post(const std::string& body, long& status, std::string& reply, std::string* detail);

  std::string server_;
  TransferTimeouts timeouts_;
};

}  // namespace vmp
