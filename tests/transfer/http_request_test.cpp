// The server's request parsing: heads, their refusals, chunked bodies, decoding.
#include <gtest/gtest.h>

#include <string>

#include "server/http_request.h"

namespace vmp::server {
namespace {

// Parses a whole head as the server does; the status (0 when accepted).
int Parse(const std::string& head, HttpRequest& request) {
  // scanned is where FindHeadEnd resumes its search on the next call.
  size_t scanned = 0;
  int status = 0;
  // FindHeadEnd returns the head's end, or 0 while it is incomplete, and sets status when the head
  // is refused before it ends; -1 marks the incomplete case for the table below.
  const size_t end = FindHeadEnd(head, scanned, status);
  if (status) return status;
  if (end == 0) return -1;  // incomplete
  // Only the head bytes are parsed; a refusal leaves its HTTP status in status.
  return ParseRequestHead(std::string_view(head).substr(0, end), request, status) ? 0 : status;
}

TEST(HttpRequest, HeadsAreAcceptedOrRefusedWithTheirStatus) {
  const struct {
    const char* what;
    std::string head;
    int status;
  } cases[] = {
      {"a plain GET", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", 0},
      {"LF line ends", "GET /a HTTP/1.0\n\n", 0},
      {"a raw Shift-JIS byte in the target", "GET /music/music_get_file.php?fn=\x83\x5C.mwd HTTP/1.1\r\n\r\n", 0},
      {"no target", "GET HTTP/1.1\r\n\r\n", 400},
      {"a target not from the root", "GET http://x/a HTTP/1.1\r\n\r\n", 400},
      {"a control byte in the target", "GET /a\x01 HTTP/1.1\r\n\r\n", 400},
      {"a NUL in the decoded path", "GET /a%00b HTTP/1.1\r\n\r\n", 400},
      {"a broken escape in the path", "GET /a%zz HTTP/1.1\r\n\r\n", 400},
      {"two blanks", "GET  /a HTTP/1.1\r\n\r\n", 400},
      {"a method with a slash", "G/T /a HTTP/1.1\r\n\r\n", 400},
      {"HTTP/2.0", "GET /a HTTP/2.0\r\n\r\n", 505},
      {"not HTTP", "GET /a FTP/1.1\r\n\r\n", 400},
      {"a target too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"a request line without end", "GET /" + std::string(9000, 'a'), 414},
      {"a head too large", "GET /a HTTP/1.1\r\n" + std::string(17000, 'h'), 431},
      {"too many fields", "GET /a HTTP/1.1\r\n" + [] {
         std::string f;
         for (int i = 0; i < 101; ++i) f += "X-" + std::to_string(i) + ": 1\r\n";
         return f;
       }() + "\r\n", 431},
      {"a folded field", "GET /a HTTP/1.1\r\nX: 1\r\n 2\r\n\r\n", 400},
      {"a field without a colon", "GET /a HTTP/1.1\r\nX 1\r\n\r\n", 400},
      {"a blank before the colon", "GET /a HTTP/1.1\r\nX : 1\r\n\r\n", 400},
      {"a bare CR in a value", "GET /a HTTP/1.1\r\nX: 1\r2\r\n\r\n", 400},
      {"a control byte in a value", "GET /a HTTP/1.1\r\nX: 1\x7f\r\n\r\n", 400},
      {"a length and chunks at once", "POST /a HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"two lengths", "POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", 400},
      {"a negative length", "POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"a length of 19 digits", "POST /a HTTP/1.1\r\nContent-Length: 1000000000000000000\r\n\r\n", 400},
      {"gzip transfer coding", "POST /a HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"chunks in HTTP/1.0", "POST /a HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"a compressed body", "POST /a HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\n", 415},
      {"identity coding", "POST /a HTTP/1.1\r\nContent-Encoding: identity\r\nContent-Length: 3\r\n\r\n", 0},
      {"an unknown expectation", "POST /a HTTP/1.1\r\nExpect: magic\r\n\r\n", 417},
      {"an incomplete head", "GET /a HTTP/1.1\r\nHost: x\r\n", -1},
  };
  // A fresh request per case, so no field from one head carries into the next.
  for (const auto& c : cases) {
    HttpRequest request;
    EXPECT_EQ(Parse(c.head, request), c.status) << c.what;
  }
}

TEST(HttpRequest, FieldsFramingAndParameters) {
  HttpRequest r;
  // The path is percent-decoded, the field name matched in any case with its value trimmed,
  // Chunked accepted in any case, close turns keep-alive off, and in the query '+' becomes a blank
  // and %26 an '&'.
  ASSERT_EQ(Parse("POST /work/get%5Ffile.php?fn=a+b%26c&x=1&fn=2 HTTP/1.1\r\nContent-TYPE:  text/plain \r\n"
                  "Transfer-Encoding: Chunked\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n",
                  r),
            0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/work/get_file.php");
  ASSERT_NE(r.Header("content-type"), nullptr);
  EXPECT_EQ(*r.Header("content-type"), "text/plain");
  EXPECT_TRUE(r.chunked);
  EXPECT_TRUE(r.expectContinue);
  EXPECT_FALSE(r.keepAlive);
  std::string fn;
  ASSERT_TRUE(r.Param("fn", fn));
  EXPECT_EQ(fn, "a b&c");  // the first of two
  EXPECT_FALSE(r.Param("y", fn));

  HttpRequest old;
  // In HTTP/1.0 keep-alive holds only when the field asks for it.
  ASSERT_EQ(Parse("GET / HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 12\r\n\r\n", old), 0);
  EXPECT_TRUE(old.keepAlive);
  EXPECT_EQ(old.contentLength, 12u);
  EXPECT_TRUE(old.HasBody());
}

TEST(HttpRequest, TheHeadEndIsFoundOnceWhicheverWayTheBytesArrive) {
  const std::string head = "GET /a HTTP/1.1\r\nHost: x\r\n\r\nNEXT";
  // For every split point the first call sees a prefix and the second the whole; scanned carries
  // where the first stopped. The end is the offset just past the blank line, 28 here, before NEXT.
  for (size_t split = 1; split < head.size(); ++split) {
    size_t scanned = 0;
    int status = 0;
    size_t end = FindHeadEnd(std::string_view(head).substr(0, split), scanned, status);
    if (end == 0) end = FindHeadEnd(head, scanned, status);
    EXPECT_EQ(end, head.size() - 4) << split;
    EXPECT_EQ(status, 0);
  }
}

TEST(HttpRequest, ChunkedBodiesDecodeInAnyPiecesAndStopAtTheLimit) {
  const std::string body = "4;ext=1\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nTrailer: x\r\n\r\nNEXT";
  // Pieces from 1 byte to the whole body; chunks of 4, 5 and 0xE (14) bytes give 23 bytes of
  // output, within the limit of 100.
  for (size_t piece = 1; piece <= body.size(); ++piece) {
    ChunkedDecoder decoder(100);
    std::string out;
    size_t used = 0;
    while (used < body.size() && !decoder.Done() && !decoder.Failed()) {
      // Feed returns the bytes it used and stops after the final chunk and its trailer, so NEXT is
      // left unused.
      used += decoder.Feed(std::string_view(body).substr(used, std::min(piece, body.size() - used)), out);
    }
    EXPECT_TRUE(decoder.Done()) << piece;
    EXPECT_EQ(out, "Wikipedia in\r\n\r\nchunks.") << piece;
    EXPECT_EQ(body.substr(used), "NEXT") << piece;
  }
  const struct {
    const char* what;
    std::string body;
    int status;
  } bad[] = {
      {"beyond the limit, refused at its size line", "11\r\n", 413},
      {"beyond the limit over two chunks", "8\r\n12345678\r\n9\r\n", 413},
      {"an endless size", "FFFFFFFFFFFFFFFFFF\r\n", 400},
      {"no size", "\r\n", 400},
      {"not hexadecimal", "1g\r\n", 400},
      {"data longer than its size", "2\r\nabc\r\n", 400},
      {"a size line without end", std::string(2000, '1'), 400},
      {"endless trailers", "0\r\n" + std::string(9000, 't'), 431},
  };
  for (const auto& c : bad) {
    // The limit is 16: 0x11 is 17, refused at its size line before any data, and 8 + 9 = 17 is
    // refused over two chunks; out never grows past the limit.
    ChunkedDecoder decoder(16);
    std::string out;
    decoder.Feed(c.body, out);
    EXPECT_TRUE(decoder.Failed()) << c.what;
    EXPECT_EQ(decoder.Status(), c.status) << c.what;
    EXPECT_LE(out.size(), 16u) << c.what;
  }
}

TEST(HttpRequest, UrlEncodedFields) {
  std::vector<std::pair<std::string, std::string>> fields;
  ASSERT_TRUE(ParseUrlEncoded("name=a%2Bb+c&data=", fields));
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{{"name", "a+b c"}, {"data", ""}}));
  // Refused: empty input, a key without '=', an empty key, a short or non-hex escape, and an empty
  // field between two '&'; an empty value such as data= is accepted.
  for (const char* bad : {"", "a", "=b", "a=%2", "a=%g0", "a=1&&b=2"}) {
    EXPECT_FALSE(ParseUrlEncoded(bad, fields)) << bad;
  }
}

}  // namespace
}  // namespace vmp::server
