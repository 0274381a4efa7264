// velmorant-server as a phone and the program meet it: a real process on 127.0.0.1,
// spoken to by an independent HTTP client.
#include <httplib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "common/services.h"
#include "tests/transfer/server_process.h"

namespace vmp {
namespace {

// Content type of every form POST here; "not a form" below swaps it for text/plain to check the
// server refuses other types.
constexpr const char* kForm = "application/x-www-form-urlencoded";
constexpr const char* kPath = "/work/get_file.php";

// Deterministic test song of exactly `size` bytes for any size of at least 4: the "MThd" header,
// then byte i is (i * 131 + 7) % 256, so byte 4 is 531 % 256 = 19. Equal sizes give equal
// contents.
std::string MidiBytes(size_t size) {
  std::string bytes = "MThd";
  for (size_t i = 4; i < size; ++i) bytes += static_cast<char>((i * 131 + 7) % 256);
  return bytes;
}

// Counts uploads only, since UploadFiles skips the server's lock file.
size_t StoredFiles(const std::string& folder) { return test::UploadFiles(folder).size(); }

// Members initialise in declaration order, which is required here: server_ needs storage_.Path()
// and client_ needs server_.Port(). Each test therefore gets a fresh folder, server and client.
class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // A port of 0 means the server's first line was not parsed, so the test stops before sending
    // anything.
    ASSERT_TRUE(server_.Running()) << "velmorant-server did not start";
    client_.set_connection_timeout(5);
    client_.set_read_timeout(5);
  }
  // Uploads and returns the download address, or "" on failure.
  std::string Upload(const std::string& bytes, const std::string& name = "Tonbell.mid") {
    // A successful reply is "ID,URL"; everything after the first comma is the download address.
    auto res = client_.Post(kPath, "name=" + name + "&data=" + test::FormBase64(bytes), kForm);
    if (!res || res->status != 200) return "";
    const size_t comma = res->body.find(',');
    return comma == std::string::npos ? "" : res->body.substr(comma + 1);
  }
  std::string PathOf(const std::string& url) { return url.substr(server_.Url().size()); }
  // Returns -1 when no response arrived at all, so a dead server is not mistaken for an HTTP
  // status.
  int Fetch(const std::string& url, std::string* body = nullptr) {
    auto res = client_.Get(PathOf(url));
    if (!res) return -1;
    if (body) *body = res->body;
    return res->status;
  }

  test::TempFolder storage_;
  // Small limits make the size and count refusals quick to reach: 4096 bytes per file, 8 files in
  // storage.
  test::ServerProcess server_{storage_.Path(), {"--max-size", "4096", "--max-files", "8", "--quiet"}};
  httplib::Client client_{"127.0.0.1", server_.Port()};
};

TEST_F(ServerTest, UploadDownloadDeleteThenNotFound) {
  const std::string bytes = MidiBytes(3000);
  auto res = client_.Post(kPath, "name=Tonbell.mid&data=" + test::FormBase64(bytes), kForm);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  // "ID,URL" with a 128-bit key in the address.
  const std::regex reply("([0-9]+)," + server_.Url() + "/d/([0-9a-f]{32})\\.mid");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(res->body, m, reply)) << res->body;
  // The address starts after the first comma, as in Upload.
  const std::string url = res->body.substr(res->body.find(',') + 1);
  EXPECT_EQ(StoredFiles(server_.StorageFolder()), 1u);

  std::string fetched;
  ASSERT_EQ(Fetch(url, &fetched), 200);
  EXPECT_EQ(fetched, bytes);

  // The program deletes with the address it showed.
  auto del = client_.Post(kPath, "del=" + url, kForm);
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 200);
  EXPECT_EQ(Fetch(url), 404);
  EXPECT_EQ(StoredFiles(server_.StorageFolder()), 0u);
  // Deleting the same key a second time must find nothing.
  del = client_.Post(kPath, "del=" + url, kForm);
  EXPECT_EQ(del->status, 404);
}

// Both uploads carry identical bytes, so differing addresses show the key does not come from the
// content.
TEST_F(ServerTest, KeysDifferForEveryUpload) {
  const std::string a = Upload(MidiBytes(100)), b = Upload(MidiBytes(100));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
}

TEST_F(ServerTest, BadRequestsAreRefusedAndEarlierFilesStay) {
  const std::string kept = MidiBytes(500);
  const std::string url = Upload(kept);
  ASSERT_FALSE(url.empty());
  const std::string ok = test::FormBase64(MidiBytes(100));
  // Each case gives a form body, its content type and the status expected; none may add or remove
  // a stored file.
  struct Case {
    const char* what;
    std::string body;
    std::string type;
    int status;
  } cases[] = {
      {"larger than --max-size", "name=a.mid&data=" + test::FormBase64(MidiBytes(4097)), kForm, 413},
      {"body far beyond the limit", "name=a.mid&data=" + std::string(40000, 'A'), kForm, 413},
      {"wrong extension", "name=a.txt&data=" + ok, kForm, 400},
      {"extension only in the middle", "name=a.mid.sh&data=" + ok, kForm, 400},
      {"name with a path", "name=..%2F..%2Fa.mid&data=" + ok, kForm, 400},
      {"no fields", "", kForm, 400},
      {"name without data", "name=a.mid", kForm, 400},
      {"data without name", "data=" + ok, kForm, 400},
      {"a field without '='", "name=a.mid&data", kForm, 400},
      {"broken escape", "name=a.mid&data=%ZZ" + ok, kForm, 400},
      {"raw '+' of unencoded Base64 becomes a blank", "name=a.mid&data=ab+c", kForm, 400},
      {"not Base64", "name=a.mid&data=@@@@", kForm, 400},
      {"empty data", "name=a.mid&data=", kForm, 400},
      {"repeated field", "name=a.mid&name=b.mid&data=" + ok, kForm, 400},
      {"unknown field", "name=a.mid&data=" + ok + "&x=1", kForm, 400},
      {"not a form", "name=a.mid&data=" + ok, "text/plain", 400},
      {"delete of an unknown key", "del=0123456789abcdef0123456789abcdef", kForm, 404},
      {"delete with a path", "del=..%2F..%2Fetc%2Fpasswd", kForm, 404},
  };
  // SCOPED_TRACE names the failing case in the output; after every request exactly the one earlier
  // upload must remain.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = client_.Post(kPath, c.body, c.type.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(StoredFiles(server_.StorageFolder()), 1u);
  }
  // Traversal, an unknown key and an empty key must all miss with 404 instead of reaching a file.
  for (const char* path : {"/d/../../etc/passwd", "/d/0123456789abcdef0123456789abcdef.mid", "/d/"}) {
    auto res = client_.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
  }
  auto get = client_.Get(kPath);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);  // the form takes POST only
  std::string fetched;
  // The kept file must still come back intact after all the refusals.
  ASSERT_EQ(Fetch(url, &fetched), 200);
  EXPECT_EQ(fetched, kept);
}

// Thirty 200-byte uploads against --max-files 8; statuses other than 200 and 503 are counted in
// neither total.
TEST_F(ServerTest, AFloodIsBoundedAndEarlierFilesStay) {
  const std::string kept = MidiBytes(700);
  const std::string url = Upload(kept);
  ASSERT_FALSE(url.empty());
  int accepted = 0, refused = 0;
  for (int i = 0; i < 30; ++i) {
    auto res = client_.Post(kPath, "name=Tonbell.mid&data=" + test::FormBase64(MidiBytes(200)), kForm);
    ASSERT_TRUE(res);
    if (res->status == 200) ++accepted;
    else if (res->status == 503) ++refused;
  }
  EXPECT_EQ(accepted, 7);  // --max-files 8, one kept already
  // 30 - 7 = 23 refusals, all 503.
  EXPECT_EQ(refused, 23);
  EXPECT_EQ(StoredFiles(server_.StorageFolder()), 8u);
  std::string fetched;
  ASSERT_EQ(Fetch(url, &fetched), 200);
  EXPECT_EQ(fetched, kept);
}

// Runs without --quiet so the request log reaches the file; the server lives in an inner scope, so
// Stop runs and the log is complete before it is read.
TEST(ServerLog, OneLinePerRequestWithoutContentsOrKeys) {
  test::TempFolder storage, logs;
  const std::string log = logs.File("server.log");
  std::string key;
  {
    test::ServerProcess server(storage.Path(), {}, log);
    ASSERT_TRUE(server.Running());
    httplib::Client client("127.0.0.1", server.Port());
    const std::string data = test::FormBase64(MidiBytes(300));
    auto res = client.Post(kPath, "name=Tonbell.mid&data=" + data, kForm);
    ASSERT_TRUE(res);
    const std::string url = res->body.substr(res->body.find(',') + 1);
    // The address ends in 32 hex characters plus ".mid", so the key starts 36 characters from the
    // end.
    key = url.substr(url.size() - 36, 32);
    client.Get(url.substr(server.Url().size()));
    client.Post(kPath, "del=" + url, kForm);
  }
  const auto bytes = test::ReadBytes(log);
  const std::string text(bytes.begin(), bytes.end());
  // Three requests (upload, download, delete) must give exactly three lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_NE(text.find("POST /work/get_file.php 200"), std::string::npos) << text;
  EXPECT_NE(text.find("GET /d/(key) 200"), std::string::npos) << text;
  // The key must never appear in the log.
  EXPECT_EQ(text.find(key), std::string::npos) << text;
  EXPECT_EQ(text.find("TVRoZ"), std::string::npos) << text;  // the file's Base64
}

TEST(ServerExpiry, UploadsExpire) {
  test::TempFolder storage;
  // A 1 s expiry makes the stored file age out within the test.
  test::ServerProcess server(storage.Path(), {"--expiry", "1s", "--quiet"});
  ASSERT_TRUE(server.Running());
  httplib::Client client("127.0.0.1", server.Port());
  auto res = client.Post(kPath, "name=Tonbell.mid&data=" + test::FormBase64(MidiBytes(100)), kForm);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const std::string url = res->body.substr(res->body.find(',') + 1);
  const std::string path = url.substr(server.Url().size());
  EXPECT_EQ(client.Get(path)->status, 200);
  // Waiting 2.5 s leaves a margin beyond the 1 s expiry for the server to remove the file.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(client.Get(path)->status, 404);
  // Expiry removes the stored file as well as the address.
  EXPECT_EQ(StoredFiles(server.StorageFolder()), 0u);
}

}  // namespace
}  // namespace vmp
