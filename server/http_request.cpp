/*
 * Parses HTTP/1.x requests from bytes already in memory. FindHeadEnd finds where a head ends and
 * keeps a resume point, so that a head arriving in pieces is scanned once. ParseRequestHead splits
 * that head into lines, hands the first to ParseRequestLine and stores the fields with lower-case
 * names; ReadFraming then takes the body framing, keep-alive and 100-continue from those fields.
 * Each refusal leaves the HTTP status to answer with in `status`. ChunkedDecoder is a state
 * machine that can be fed a body split at any byte.
 */
#include "server/http_request.h"

#include <algorithm>

namespace vmp::server {
namespace {

// The request line is the method, the target and the version with two blanks.
constexpr size_t kMaxRequestLineBytes = kMaxTargetBytes + 32;
// A longer method is refused with 400 before its characters are checked.
constexpr size_t kMaxMethodBytes = 16;

// The token characters of HTTP methods and field names; OR-ing 0x20 folds 'A'-'Z' onto 'a'-'z', so
// one range test covers both cases.
bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// An empty method or field name is not a token.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Visible ASCII and bytes from 0x80 (a raw Shift-JIS or UTF-8 name), no blank or control.
bool IsTargetChar(unsigned char c) { return (c > 0x20 && c < 0x7F) || c >= 0x80; }

// Field values: blanks, tabs, visible ASCII and bytes from 0x80.
bool IsValueChar(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// Only ASCII letters change; bytes from 0x80 stay as they are.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only blanks and tabs are trimmed; CR and LF are refused elsewhere.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Both letter cases count as hex digits; -1 marks any other byte, and every caller refuses on it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The comma-separated list members of a field value, trimmed and in lower case.
std::vector<std::string> ListMembers(std::string_view value) {
  std::vector<std::string> out;
  size_t start = 0;
  // The `<=` also visits the piece after the last comma; empty members are skipped, so "a,, B "
  // gives {"a", "b"}.
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view member = Trim(value.substr(start, end - start));
    if (!member.empty()) out.push_back(Lower(member));
    start = end + 1;
  }
  return out;
}

// Splits at the first and the last blank, so "GET /a?b HTTP/1.1" gives "GET", "/a?b" and
// "HTTP/1.1". A blank inside the target stays in it and is then refused by IsTargetChar.
bool ParseRequestLine(std::string_view line, HttpRequest& request, int& status) {
  status = 400;
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  // With fewer than two blanks there are not three parts.
  if (first == std::string_view::npos || first == last) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, last - first - 1);
  const std::string_view version = line.substr(last + 1);
  if (method.size() > kMaxMethodBytes || !IsToken(method)) return false;
  // The length is judged before the characters, so an overlong target gets 414 even when it also
  // holds bad bytes.
  if (target.size() > kMaxTargetBytes) {
    status = 414;
    return false;
  }
  if (target.empty() || target[0] != '/') return false;
  for (const char c : target) {
    if (!IsTargetChar(static_cast<unsigned char>(c))) return false;
  }
  // Only the exact shape "HTTP/d.d" passes; anything else is malformed (400).
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' || version[5] < '0' ||
      version[5] > '9' || version[7] < '0' || version[7] > '9') {
    return false;
  }
  // Well-formed but other versions, such as "HTTP/2.0" or "HTTP/1.2", get 505.
  if (version[5] != '1' || (version[7] != '0' && version[7] != '1')) {
    status = 505;
    return false;
  }
  request.method = std::string(method);
  request.minorVersion = version[7] - '0';
  const size_t question = target.find('?');
  // The query is kept undecoded; Param decodes it on each lookup.
  request.query = question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
  // std::min turns npos into the whole target. The path keeps '+' as it is, and a decoded NUL
  // ("%00") is refused.
  if (!PercentDecode(target.substr(0, std::min(question, target.size())), false, request.path) ||
      request.path.find('\0') != std::string::npos) {
    return false;
  }
  return true;
}

// Framing, connection, expectation and coding from the header fields.
bool ReadFraming(HttpRequest& request, int& status) {
  status = 400;
  bool sawLength = false, sawTransferEncoding = false;
  std::vector<std::string> codings;
  for (const auto& [name, value] : request.headers) {
    if (name == "content-length") {
      // A second Content-Length is refused even when it is equal. At most 18 digits keeps the
      // value below 10^18, so the sum cannot overflow.
      if (sawLength || value.empty() || value.size() > 18) return false;
      uint64_t length = 0;
      for (const char c : value) {
        if (c < '0' || c > '9') return false;
        length = length * 10 + static_cast<uint64_t>(c - '0');
      }
      request.contentLength = length;
      sawLength = true;
    } else if (name == "transfer-encoding") {
      // The codings of several Transfer-Encoding fields are gathered into one list and judged
      // after the loop.
      sawTransferEncoding = true;
      for (std::string& coding : ListMembers(value)) codings.push_back(std::move(coding));
    } else if (name == "content-encoding") {
      for (const std::string& coding : ListMembers(value)) {
        if (coding != "identity") {
          status = 415;
          return false;
        }
      }
    } else if (name == "connection") {
      for (const std::string& option : ListMembers(value)) {
        // ParseRequestHead has already set keep-alive from the version. "close" clears it;
        // "keep-alive" only turns it on for HTTP/1.0, where it starts off.
        if (option == "close") request.keepAlive = false;
        if (option == "keep-alive" && request.minorVersion == 0) request.keepAlive = true;
      }
    } else if (name == "expect") {
      // Only "100-continue" is accepted, in any letter case and with blanks around it.
      if (Lower(Trim(value)) != "100-continue") {
        status = 417;
        return false;
      }
      // HTTP/1.0 clients get no interim 100 answer, though the field is accepted.
      request.expectContinue = request.minorVersion == 1;
    }
  }
  if (sawTransferEncoding) {
    // Both framings at once could be read two ways (request smuggling): refused.
    if (sawLength || request.minorVersion == 0) return false;
    // Exactly one coding, "chunked", is accepted: "gzip, chunked" and "chunked, chunked" both get
    // 501.
    if (codings.size() != 1 || codings[0] != "chunked") {
      status = 501;
      return false;
    }
    request.chunked = true;
  }
  return true;
}

}  // namespace

// Names are stored in lower case, so `name` only matches when it is lower case too.
const std::string* HttpRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return &v;
  }
  return nullptr;
}

// The whole query is parsed again on each call. One malformed pair anywhere, an empty query or a
// trailing '&' makes every lookup return false.
bool HttpRequest::Param(std::string_view name, std::string& value) const {
  std::vector<std::pair<std::string, std::string>> fields;
  if (!ParseUrlEncoded(query, fields)) return false;
  for (auto& [n, v] : fields) {
    if (n == name) {
      value = std::move(v);
      return true;
    }
  }
  return false;
}

size_t FindHeadEnd(std::string_view bytes, size_t& scanned, int& status) {
  status = 0;
  // The request line alone may not pass its limit (checked first, so that the answer does
  // not depend on how the bytes arrived).
  const size_t lineEnd = bytes.substr(0, kMaxRequestLineBytes + 1).find('\n');
  // The limit is kMaxTargetBytes + 32 = 8224. Only the first 8225 bytes are looked at, so a long
  // line split over many reads gets the same 414 as one that arrives at once.
  if (lineEnd == std::string_view::npos && bytes.size() > kMaxRequestLineBytes) {
    status = 414;
    return 0;
  }
  // Bytes before `scanned` held no end; the end may begin up to two bytes before it.
  size_t from = scanned > 2 ? scanned - 2 : 0;
  // It is set before the search, so the next call resumes from here whatever this one finds.
  scanned = bytes.size();
  // Starting two bytes before `scanned` catches an ending LF CR whose last LF only arrives in this
  // call.
  for (size_t at = bytes.find('\n', from); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    if (at > kMaxHeadBytes) break;
    // LF LF ends the head; the returned length includes both bytes.
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at + 2;
    // LF CR LF is the tail of CRLF CRLF.
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at + 3;
  }
  // 431 is given only once more than kMaxHeadBytes are held with no end in them; fewer bytes just
  // wait for more.
  if (bytes.size() > kMaxHeadBytes) status = 431;
  return 0;
}

bool ParseRequestHead(std::string_view head, HttpRequest& request, int& status) {
  status = 400;
  if (head.size() > kMaxHeadBytes) {
    status = 431;
    return false;
  }
  // No field of an earlier request may carry over.
  request.headers.clear();
  bool first = true;
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find('\n', start);
    if (end == std::string_view::npos) return false;  // FindHeadEnd ends a head with a line end
    std::string_view line = head.substr(start, end - start);
    start = end + 1;
    // A CR is dropped only as the last byte of a line; a CR anywhere else is refused.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return false;
    if (first) {
      if (!ParseRequestLine(line, request, status)) return false;
      first = false;
      continue;
    }
    if (line.empty()) break;  // the blank line ends the head
    // A line beginning with a blank would continue the previous field (folding): refused.
    const size_t colon = line.find(':');
    // A folded line begins with a blank, so its name is not a token and it fails here. "Name :",
    // with a blank before the colon, fails the same way.
    if (colon == std::string_view::npos || colon == 0 || !IsToken(line.substr(0, colon))) return false;
    const std::string_view value = Trim(line.substr(colon + 1));
    for (const char c : value) {
      if (!IsValueChar(static_cast<unsigned char>(c))) return false;
    }
    // The 101st field gets 431.
    if (request.headers.size() >= kMaxHeaderFields) {
      status = 431;
      return false;
    }
    request.headers.emplace_back(Lower(line.substr(0, colon)), std::string(value));
  }
  // A head without a single line has no request line.
  if (first) return false;
  // This is the default before ReadFraming reads Connection: on for HTTP/1.1, off for HTTP/1.0.
  request.keepAlive = request.minorVersion == 1;
  return ReadFraming(request, status);
}

// "a%2Fb" gives "a/b". An escape needs two hex digits after '%', so "%4" at the end or "%G0" fails
// and leaves `out` partly written.
bool PercentDecode(std::string_view text, bool plusIsBlank, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plusIsBlank) {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= text.size()) return false;
      const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

bool ParseUrlEncoded(std::string_view text, std::vector<std::pair<std::string, std::string>>& fields) {
  fields.clear();
  size_t start = 0;
  // As in ListMembers, the piece after the last '&' is visited, so an empty text or a trailing '&'
  // makes an empty pair, which fails.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(start, end - start);
    const size_t eq = pair.find('=');
    // "a" and "=b" fail; "a=" gives an empty value.
    if (eq == std::string_view::npos || eq == 0) return false;
    std::string name, value;
    if (!PercentDecode(pair.substr(0, eq), true, name) || !PercentDecode(pair.substr(eq + 1), true, value)) {
      return false;
    }
    fields.emplace_back(std::move(name), std::move(value));
    start = end + 1;
  }
  return true;
}

// kFailed is final, and Feed stops at it. The false return lets callers write `return Fail(...)`.
bool ChunkedDecoder::Fail(int status) {
  state_ = State::kFailed;
  status_ = status;
  return false;
}

// chunk-size [; extensions] : the size in hexadecimal, at most 15 digits.
bool ChunkedDecoder::EndSizeLine() {
  std::string_view line(line_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t semicolon = line.find(';');
  // Extensions after ';' are ignored; with no ';' the npos takes the whole line.
  const std::string_view digits = Trim(line.substr(0, semicolon));
  // At most 15 hex digits keeps `size` below 2^60, so it cannot overflow.
  if (digits.empty() || digits.size() > 15) return Fail(400);
  uint64_t size = 0;
  for (const char c : digits) {
    const int v = HexValue(c);
    if (v < 0) return Fail(400);
    size = size * 16 + static_cast<uint64_t>(v);
  }
  // The extensions are checked too: a control byte anywhere refuses the line.
  for (const char c : line) {
    if (!IsValueChar(static_cast<unsigned char>(c))) return Fail(400);
  }
  // Each chunk is checked here before it is decoded, so decoded_ never exceeds maxBody_ and the
  // subtraction cannot wrap. With maxBody_ 1000 and 900 decoded, the chunk "80" (128 bytes) gets
  // 413.
  if (size > maxBody_ - decoded_) return Fail(413);
  line_.clear();
  remaining_ = size;
  state_ = size == 0 ? State::kTrailer : State::kData;
  return true;
}

// Line states take one byte at a time and data is copied in runs. Bytes after the final empty line
// are not used and stay with the caller.
size_t ChunkedDecoder::Feed(std::string_view in, std::string& out) {
  size_t used = 0;
  while (used < in.size() && state_ != State::kDone && state_ != State::kFailed) {
    switch (state_) {
      case State::kSizeLine:
      case State::kTrailer:
      case State::kDataEnd: {
        const char c = in[used++];
        if (c != '\n') {
          line_ += c;
          // trailerBytes_ counts all trailer lines together and is never reset. Size lines and
          // data ends are each limited to kMaxChunkLineBytes.
          if (state_ == State::kTrailer && ++trailerBytes_ > kMaxTrailerBytes) {
            Fail(431);
          } else if (state_ != State::kTrailer && line_.size() > kMaxChunkLineBytes) {
            Fail(400);
          }
          break;
        }
        if (state_ == State::kSizeLine) {
          EndSizeLine();
        } else if (state_ == State::kDataEnd) {
          // The data of a chunk ends with CRLF (or LF) and nothing else.
          if (!(line_.empty() || line_ == "\r")) {
            Fail(400);
            break;
          }
          line_.clear();
          state_ = State::kSizeLine;
        } else {
          // Trailer fields are read and dropped; an empty line ends the body.
          const bool empty = line_.empty() || line_ == "\r";
          line_.clear();
          if (empty) state_ = State::kDone;
        }
        break;
      }
      case State::kData: {
        // No more than the chunk still owes is copied, so the bytes of the next size line stay in
        // `in`.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, in.size() - used));
        out.append(in.data() + used, n);
        used += n;
        decoded_ += n;
        remaining_ -= n;
        if (remaining_ == 0) state_ = State::kDataEnd;
        break;
      }
      case State::kDone:
      case State::kFailed:
        break;
    }
  }
  return used;
}

}  // namespace vmp::server
