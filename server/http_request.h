// HTTP/1.x request parsing for velmorant-server: the request head (request line and header
// fields) and chunked bodies, from bytes as they arrive. No I/O here; every size is bounded
// and every refusal carries the status to answer with.
//
// Accepted: origin-form targets ("/path?query"), HTTP/1.0 and 1.1, a body framed by one
// Content-Length or by "Transfer-Encoding: chunked" (HTTP/1.1), "Expect: 100-continue".
// Refused: line folding, control bytes, both framings at once, other transfer codings
// (501), any Content-Encoding but identity (415), other expectations (417).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vmp::server {

// The request line and header fields together (the blank line included).
inline constexpr size_t kMaxHeadBytes = 16384;
inline constexpr size_t kMaxTargetBytes = 8192;
inline constexpr size_t kMaxHeaderFields = 100;
// A chunk-size line (with extensions) and the trailer section of a chunked body.
inline constexpr size_t kMaxChunkLineBytes = 1024;
inline constexpr size_t kMaxTrailerBytes = 8192;

struct HttpRequest {
  std::string method;
  std::string path;   // the target before '?', percent-decoded
  std::string query;  // after '?', as sent
  int minorVersion = 1;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  bool chunked = false;
  uint64_t contentLength = 0;
  bool keepAlive = true;
  bool expectContinue = false;
  std::string body;
  std::string clientAddress;  // numeric, set by the server

  bool HasBody() const { return chunked || contentLength > 0; }
  // The first field of that name (lower case), or nullptr.
  const std::string* Header(std::string_view name) const;
  // The first query parameter of that name, percent-decoded ('+' is a blank); false when
  // there is none or the query is malformed.
  bool Param(std::string_view name, std::string& value) const;
};

// Where the head ends: the length of the head with its blank line (CRLF CRLF or LF LF), 0
// while it is incomplete. `scanned` (0 for a new head) keeps how far the bytes were looked
// at, so that a head arriving byte by byte is scanned once. `status` becomes 431 (or 414
// for an endless request line) when the bytes exceed the limits without an end.
size_t FindHeadEnd(std::string_view bytes, size_t& scanned, int& status);

// Parses a complete head (as FindHeadEnd measured it) into `request`. False with `status`
// (400, 414, 415, 417, 431, 501, 505) when it is refused.
bool ParseRequestHead(std::string_view head, HttpRequest& request, int& status);

// Percent-decoding; '+' becomes a blank when `plusIsBlank`. False on a malformed escape.
bool PercentDecode(std::string_view text, bool plusIsBlank, std::string& out);

// Splits a query or an application/x-www-form-urlencoded body into decoded name/value
// pairs. False when a pair has no '=', an empty name or a malformed escape.
bool ParseUrlEncoded(std::string_view text, std::vector<std::pair<std::string, std::string>>& fields);

// Decodes a chunked body as it arrives, keeping at most `maxBody` decoded bytes.
class ChunkedDecoder {
 public:
  explicit ChunkedDecoder(size_t maxBody) : maxBody_(maxBody) {}
  // Consumes bytes from `in`, appending the data to `out`; returns how many were used
  // (the rest belongs to the next request once Done()).
  size_t Feed(std::string_view in, std::string& out);
  bool Done() const { return state_ == State::kDone; }
  bool Failed() const { return state_ == State::kFailed; }
  // 400 for a malformed body, 413 for one beyond the limit.
  int Status() const { return status_; }

 private:
  enum class State { kSizeLine, kData, kDataEnd, kTrailer, kDone, kFailed };
  bool Fail(int status);
  bool EndSizeLine();

  size_t maxBody_;
  size_t decoded_ = 0;
  State state_ = State::kSizeLine;
  std::string line_;
  uint64_t remaining_ = 0;
  size_t trailerBytes_ = 0;
  int status_ = 0;
};

}  // namespace vmp::server
