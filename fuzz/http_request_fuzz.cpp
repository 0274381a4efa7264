// Feeds arbitrary bytes to the server's request parsing as a connection would: the head in
// pieces of a size taken from the first byte, then the rest as a chunked body with a limit
// from the second. The head end must be found at the same place whatever the pieces, a
// refusal must carry an HTTP error status, and a decoded body must stay within its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/http_request.h"

namespace {

bool IsErrorStatus(int status) { return status >= 400 && status <= 599; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vmp::server;
  if (size < 2) return 0;
  const size_t piece = 1 + data[0] % 64;
  const size_t limit = static_cast<size_t>(data[1]) * 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  // The head, whole and in pieces.
  size_t scanned = 0;
  int whole = 0;
  const size_t end = FindHeadEnd(bytes, scanned, whole);
  size_t pieceEnd = 0, pieceScanned = 0;
  int pieceStatus = 0;
  for (size_t have = piece; pieceEnd == 0 && pieceStatus == 0; have += piece) {
    pieceEnd = FindHeadEnd(bytes.substr(0, std::min(have, bytes.size())), pieceScanned, pieceStatus);
    if (have >= bytes.size()) break;
  }
  if (whole == 0 && (pieceEnd != end || pieceStatus != 0)) std::abort();
  if (whole != 0 && !IsErrorStatus(whole)) std::abort();
  if (end > bytes.size() || end > kMaxHeadBytes + 2) std::abort();

  std::string_view rest = bytes;
  if (end > 0) {
    HttpRequest request;
    int status = 0;
    if (!ParseRequestHead(bytes.substr(0, end), request, status)) {
      if (!IsErrorStatus(status)) std::abort();
    } else {
      if (request.path.find('\0') != std::string::npos || request.headers.size() > kMaxHeaderFields) std::abort();
      if (request.chunked && request.contentLength != 0) std::abort();
      std::string value;
      request.Param("fn", value);
    }
    rest = bytes.substr(end);
  }

  // The rest as a chunked body, in the same pieces.
  ChunkedDecoder decoder(limit);
  std::string body;
  size_t used = 0;
  while (used < rest.size() && !decoder.Done() && !decoder.Failed()) {
    const size_t n = std::min(piece, rest.size() - used);
    const size_t took = decoder.Feed(rest.substr(used, n), body);
    if (took > n || (took == 0 && !decoder.Done() && !decoder.Failed())) std::abort();
    used += took;
  }
  if (body.size() > limit) std::abort();
  if (decoder.Failed() && !IsErrorStatus(decoder.Status())) std::abort();
  return 0;
}
