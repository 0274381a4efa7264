// The upload and delete requests against the real transfer server and against servers
// that answer badly, and the server address setting.
#include "transfer/phone_transfer.h"

#include <httplib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/services.h"
#include "tests/transfer/server_process.h"
#include "tests/transfer/test_http_server.h"

namespace vmp {
namespace {

using Bytes = std::vector<uint8_t>;

// A small MIDI-like file whose Base64 holds '+', '/' and '='.
Bytes AwkwardFile() {
  Bytes bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60};
  for (uint8_t b : {0xFB, 0xFF, 0xBF, 0xFB, 0xEF, 0xBE, 0x3E, 0x00}) bytes.push_back(b);
  return bytes;
}

TEST(PhoneTransfer, UploadStoresTheExactBytesAndDeleteRemovesThem) {
  // Two separate temporary folders: one is the server's storage and the other holds the file to
  // upload, so the storage count below sees only what the upload wrote.
  test::TempFolder storage, files;
  // Starts the server binary as a child process. Running() is asserted because every later step
  // needs its port.
  test::ServerProcess server(storage.Path(), {"--quiet"});
  ASSERT_TRUE(server.Running());
  // The file is 15 header bytes plus 8 appended ones, 23 in all. Since 23 = 7 * 3 + 2, the Base64
  // text ends in exactly one '=' pad.
  const Bytes bytes = AwkwardFile();
  const std::string b64 = Base64Encode(bytes);
  // These asserts guard the test's own premise: without '+', '/' and '=' in the Base64 text, the
  // upload could pass without exercising the form escaping.
  ASSERT_NE(b64.find('+'), std::string::npos);
  ASSERT_NE(b64.find('/'), std::string::npos);
  ASSERT_NE(b64.find('='), std::string::npos);
  const std::string path = files.Write("VMPlayer.mid", bytes);

  CPhoneTransfer transfer(server.Url());
  std::string key, detail;
  // detail receives the failure text, which gtest prints only when the assertion fails.
  ASSERT_EQ(transfer.Upload(path, key, &detail), TransferResult::kOk) << detail;
  // rfind with position 0 is a starts-with check: the key must be a full download address on this
  // same server, under /d/.
  ASSERT_EQ(key.rfind(server.Url() + "/d/", 0), 0u) << key;

  // What the server stored, and what a phone fetches, are the file's bytes.
  size_t stored = 0;
  // Every stored entry must equal the original bytes and exactly one may exist, so the server
  // neither keeps the Base64 text nor leaves a second file.
  for (const std::string& name : test::UploadFiles(server.StorageFolder())) {
    EXPECT_EQ(test::ReadBytes(server.StorageFolder() + "/" + name), bytes);
    ++stored;
  }
  EXPECT_EQ(stored, 1u);
  httplib::Client phone("127.0.0.1", server.Port());
  // The key is a full URL. Cutting off the server's URL leaves the path, because httplib takes
  // host and port separately.
  auto got = phone.Get(key.substr(server.Url().size()));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->status, 200);
  EXPECT_EQ(got->body, std::string(bytes.begin(), bytes.end()));

  // After Delete the same path must answer 404 and the storage folder must be empty.
  ASSERT_TRUE(transfer.Delete(key, &detail)) << detail;
  EXPECT_EQ(phone.Get(key.substr(server.Url().size()))->status, 404);
  EXPECT_TRUE(test::UploadFiles(server.StorageFolder()).empty());
}

TEST(PhoneTransfer, RequestBodies) {
  // 100 bytes encode to 136 Base64 characters: ceil(100 / 3) = 34 groups of four. Because 100 = 33
  // * 3 + 1 leaves one byte over, the last group carries two '=' pads.
  const Bytes hundred(100, 0x41);
  const std::string body = UploadBody(UploadName("/x/VMPlayer.MID"), hundred);
  // UploadName turns any path into the fixed upload name. The prefix "name=Tonbell.mid&data=" is
  // 22 characters, hence substr(22) below.
  ASSERT_EQ(body.rfind("name=Tonbell.mid&data=", 0), 0u);
  // 136 Base64 characters; the two '=' of the padding travel as %3D.
  const std::string data = body.substr(22);
  // Each '=' becomes the three characters %3D, adding two apiece: 136 + 2 * 2 = 140.
  EXPECT_EQ(data.size(), 136u + 2 * 2);
  EXPECT_EQ(data.substr(data.size() - 6), "%3D%3D");
  // Three bytes give exactly four Base64 characters with no padding. Here each is '+' or '/',
  // escaped as %2B and %2F.
  EXPECT_EQ(FormBase64(Bytes{0xFB, 0xFF, 0xBF}), "%2B%2F%2B%2F");
  EXPECT_EQ(DeleteBody("abc"), "del=abc");
  // DeleteBody escapes '/' as %2F but leaves ':' unescaped.
  EXPECT_EQ(DeleteBody("http://h:1/d/k.mid"), "del=http:%2F%2Fh:1%2Fd%2Fk.mid");
  // A bare name without a folder gets the same fixed upload name.
  EXPECT_EQ(UploadName("song.mid"), "Tonbell.mid");
}

TEST(PhoneTransfer, ServerKeyIsTheTextAfterTheFirstComma) {
  // The reply is read only up to its first zero byte. A zero after the comma cuts the key short,
  // and a zero before it leaves no comma at all. No comma gives an empty key, and later commas
  // stay in the key.
  const std::pair<std::string, std::string> cases[] = {
      {"12,abc", "abc"},
      {"no comma", ""},
      {"1,a,b", "a,b"},
      {std::string("1,ab\0cd", 7), "ab"},
      {",x", "x"},
      {std::string("\0,x", 3), ""},
  };
  // The reply is streamed with a failing case so the row can be identified.
  for (const auto& [reply, key] : cases) EXPECT_EQ(ServerKeyOfReply(reply), key) << reply;
}

// A server that answers every POST with a fixed status and text and records the bodies.
class FakeServer {
 public:
  // The handler runs on the server's thread while the test reads on its own, so every access to
  // the recorded vectors goes through mutex_.
  FakeServer(int status, std::string reply) : status_(status), reply_(std::move(reply)) {
    server_.http.Post(kTransferPath, [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      bodies_.push_back(req.body);
      types_.push_back(req.get_header_value("Content-Type"));
      res.status = status_;
      res.set_content(reply_, "text/plain");
    });
    // Start comes last, once the route is registered and the members the handler reads are set.
    server_.Start();
  }
  std::string Url() const { return server_.Url(); }
  // Returns a copy taken under the lock, so the caller never reads the vector while the handler
  // appends to it.
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
  }
  std::vector<std::string> Types() {
    std::lock_guard<std::mutex> lock(mutex_);
    return types_;
  }

 private:
  int status_;
  std::string reply_;
  std::mutex mutex_;
  std::vector<std::string> bodies_, types_;
  test::TestHttpServer server_;  // last: stops before the members its handler uses go
};

TEST(PhoneTransfer, RepliesDecideTheKeyOrAFailure) {
  test::TempFolder files;
  const std::string path = files.Write("VMPlayer.mid", AwkwardFile());
  // The rows cover these outcomes: any status other than 200, an empty reply, or a zero byte
  // before the comma fail; a reply without a comma still succeeds but gives no key; a
  // 1023-character key is accepted, while 1024 characters or a reply past 65535 bytes fail.
  struct Case {
    const char* what;
    int status;
    std::string reply;
    TransferResult result;
    std::string key;
  } cases[] = {
      {"id and key", 200, "12,abc", TransferResult::kOk, "abc"},
      {"no comma: no key", 200, "12abc", TransferResult::kOk, ""},
      {"empty reply", 200, "", TransferResult::kFailed, ""},
      {"zero byte first", 200, std::string("\0,abc", 5), TransferResult::kFailed, ""},
      {"status 500", 500, "1,abc", TransferResult::kFailed, ""},
      {"status 404", 404, "1,abc", TransferResult::kFailed, ""},
      {"key longer than the picture holds", 200, "1," + std::string(1024, 'k'), TransferResult::kFailed, ""},
      {"key as long as the picture holds", 200, "1," + std::string(1023, 'k'), TransferResult::kOk,
       std::string(1023, 'k')},
      {"reply beyond 65535 bytes", 200, "1," + std::string(100000, 'k'), TransferResult::kFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh server per case, so Bodies() holds only this case's requests.
    FakeServer fake(c.status, c.reply);
    CPhoneTransfer transfer(fake.Url());
    // The key starts as "stale" so each row also checks that Upload overwrites it, with an empty
    // string on failure or when there is no comma.
    std::string key = "stale";
    EXPECT_EQ(transfer.Upload(path, key), c.result);
    EXPECT_EQ(key, c.key);
    // Exactly one POST per upload, whatever the reply.
    ASSERT_EQ(fake.Bodies().size(), 1u);
    EXPECT_EQ(fake.Bodies()[0].rfind("name=Tonbell.mid&data=", 0), 0u);
    EXPECT_EQ(fake.Types()[0], "application/x-www-form-urlencoded");
  }
  // Deleting sends "del=" and the key.
  FakeServer fake(200, "OK");
  // A temporary transfer object suffices: Delete takes the key directly and needs nothing from an
  // earlier Upload.
  ASSERT_TRUE(CPhoneTransfer(fake.Url()).Delete("abc"));
  EXPECT_EQ(fake.Bodies(), std::vector<std::string>{"del=abc"});
}

TEST(PhoneTransfer, OnlyMidFilesAreSent) {
  test::TempFolder files;
  FakeServer fake(200, "1,abc");
  std::string key;
  // The .txt file is refused as kNotMidi and the missing .mid fails. Neither request reaches the
  // server, as the empty Bodies() below shows.
  EXPECT_EQ(CPhoneTransfer(fake.Url()).Upload(files.Write("song.txt", {1, 2, 3}), key), TransferResult::kNotMidi);
  EXPECT_EQ(CPhoneTransfer(fake.Url()).Upload(files.File("missing.mid"), key), TransferResult::kFailed);
  EXPECT_TRUE(fake.Bodies().empty());
}

TEST(PhoneTransfer, UnreachableOrSilentServersFailWithinTheTimeOuts) {
  test::TempFolder files;
  const std::string path = files.Write("VMPlayer.mid", AwkwardFile());
  // A port nobody listens on, and a socket that is listened on but never answered.
  int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  socklen_t length = sizeof address;
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  const int silentPort = ntohs(address.sin_port);
  // This one is bound only to learn a free port number and is then closed without listening, so
  // connecting there is refused.
  int closed = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in closedAddress{};
  closedAddress.sin_family = AF_INET;
  closedAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(closed, reinterpret_cast<sockaddr*>(&closedAddress), sizeof closedAddress);
  length = sizeof closedAddress;
  getsockname(closed, reinterpret_cast<sockaddr*>(&closedAddress), &length);
  const int closedPort = ntohs(closedAddress.sin_port);
  ::close(closed);

  for (int port : {closedPort, silentPort}) {
    CPhoneTransfer transfer("http://127.0.0.1:" + std::to_string(port),
                            TransferTimeouts{std::chrono::milliseconds(1000), std::chrono::milliseconds(1500)});
    const auto start = std::chrono::steady_clock::now();
    std::string key, detail;
    EXPECT_EQ(transfer.Upload(path, key, &detail), TransferResult::kFailed);
    // Delete must also report failure against both ports.
    EXPECT_FALSE(transfer.Delete("abc"));
    EXPECT_FALSE(detail.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << port;
  }
  ::close(silent);
}

TEST(PhoneTransfer, HttpsChecksTheCertificate) {
  test::TempFolder tls, files;
  const std::string cert = tls.File("cert.pem"), keyFile = tls.File("key.pem");
  ASSERT_EQ(test::RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                             keyFile + " -out " + cert + " 2>/dev/null"),
            0);
  httplib::SSLServer https(cert.c_str(), keyFile.c_str());
  ASSERT_TRUE(https.is_valid());
  https.Post(kTransferPath, [](const httplib::Request&, httplib::Response& res) { res.set_content("1,abc", "text/plain"); });
  // The port is chosen and returned at bind time, before listening starts on the separate thread.
  const int port = https.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { https.listen_after_bind(); });
  while (!https.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string path = files.Write("VMPlayer.mid", AwkwardFile());
  std::string key, detail;
  // A self-signed certificate is not trusted.
  EXPECT_EQ(CPhoneTransfer("https://127.0.0.1:" + std::to_string(port)).Upload(path, key, &detail),
            TransferResult::kFailed);
  // The detail must name the certificate, which tells a verification failure apart from a failed
  // connection.
  EXPECT_NE(detail.find("certificate"), std::string::npos) << detail;
  // stop makes listen_after_bind return, so the thread can be joined.
  https.stop();
  serving.join();
}

TEST(PhoneTransfer, ServerAddressSetting) {
  // Accepted forms: surrounding spaces are trimmed, the scheme is lowercased, a trailing slash is
  // dropped, a bracketed IPv6 host works, and the port may be left out.
  const std::pair<const char*, const char*> good[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {" HTTPS://files.example.jp/ ", "https://files.example.jp"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://host", "http://host"},
  };
  for (const auto& [in, out] : good) {
    std::string normal;
    ASSERT_TRUE(NormaliseServerAddress(in, normal)) << in;
    EXPECT_EQ(normal, out);
  }
  // Refused forms: other schemes, no host, port 0 or above 65535, a path, a port with non-digits
  // or nothing after the colon, a space in the host, and no scheme.
  for (const char* bad : {"ftp://h", "http://", "http://h:0", "http://h:65536", "http://h/path", "http://h:80x",
                          "file:///etc/passwd", "http://a b", "http://h:", "127.0.0.1:8080"}) {
    std::string normal;
    EXPECT_FALSE(NormaliseServerAddress(bad, normal)) << bad;
  }
  test::TempFolder user;
  // With no settings file in the folder, the default server comes back.
  EXPECT_EQ(TransferServerSetting(user.Path()), kDefaultTransferServer);
  test::WriteBytes(user.File(kTransferSettingsFile),
                   [] {
                     // The file holds a comment, an invalid entry and a valid one. The invalid
                     // entry is passed over, and the valid one comes back normalised without its
                     // trailing slash.
                     const std::string t = "# transfer server\nserver = ftp://bad\nserver = http://192.168.1.20:8080/\n";
                     return Bytes(t.begin(), t.end());
                   }());
  EXPECT_EQ(TransferServerSetting(user.Path()), "http://192.168.1.20:8080");
}

}  // namespace
}  // namespace vmp
