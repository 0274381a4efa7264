// velmorant-server under hostile use, as a real process on 127.0.0.1: slow clients, bodies
// that are too large or compressed, a full disk, a storage folder that is not the server's
// own, a flood from one address, a burst of connections, lies in the request.
#include <httplib.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/services.h"
#include "tests/transfer/raw_client.h"
#include "tests/transfer/server_process.h"

namespace vmp {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kForm = "application/x-www-form-urlencoded";
// The same form path takes uploads ("name=...&data=") and deletions ("del=").
constexpr const char* kPath = "/work/get_file.php";

// size copies of fill, Base64-encoded and form-escaped, under the fixed upload name.
std::string FormBody(size_t size, char fill = 'M') {
  return "name=Tonbell.mid&data=" + test::FormBase64(std::string(size, fill));
}

// Built by hand so that raw-socket tests decide every header. Content-Length always matches the
// body, and "close" makes the server end the connection after answering, so ReadToEnd returns.
std::string UploadRequest(const std::string& body, const char* connection = "keep-alive") {
  return std::string("POST ") + kPath + " HTTP/1.1\r\nHost: t\r\nContent-Type: " + kForm +
         "\r\nConnection: " + connection + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A field of /proc/PID/status in kB.
long StatusKb(pid_t pid, const char* field) {
  // Lines read like "VmHWM:   1234 kB". atol skips the spaces after the colon and stops at " kB".
  // The result is -1 when the field or the process is not there.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(std::string(field) + ":", 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  }
  return -1;
}

// Clients that each send one header line (or, for every fourth, one body byte) every
// 300 ms, from a thread of their own, for as long as the object lives.
class Drippers {
 public:
  Drippers(int port, int count) {
    for (int i = 0; i < count; ++i) {
      auto c = std::make_unique<test::RawClient>(port);
      // Every fourth client (i % 4 == 3) sends the first 150 bytes of an upload whose
      // Content-Length announces a 100000-byte body. The others send a request line and Host with
      // no blank line, so their header never ends.
      const bool body = i % 4 == 3;
      c->Send(body ? UploadRequest(std::string(100000, 'x')).substr(0, 150)
                   : std::string("GET /music/music_get_list.php HTTP/1.1\r\nHost: t\r\n"));
      clients_.emplace_back(std::move(c), body);
    }
    // One thread feeds all clients, adding a body byte or a header line each every 300 ms. Send
    // failures after the server closes a client are ignored.
    thread_ = std::thread([this] {
      for (int n = 0; !stop_; ++n) {
        for (auto& [c, body] : clients_) c->Send(body ? "x" : "X-Drip: " + std::to_string(n) + "\r\n");
        std::this_thread::sleep_for(milliseconds(300));
      }
    });
  }
  ~Drippers() {
    // stop_ is atomic because the thread reads it every round. Joining here runs before clients_
    // is destroyed, so the thread never sends on a closed client.
    stop_ = true;
    thread_.join();
  }
  // What each client got before the server closed it.
  std::vector<std::string> Answers() {
    std::vector<std::string> out;
    // Blocks per client until the server closes it or the client's 10-second receive time-out
    // passes.
    for (auto& [c, body] : clients_) out.push_back(c->ReadToEnd());
    return out;
  }

 private:
  std::vector<std::pair<std::unique_ptr<test::RawClient>, bool>> clients_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ServerHostile, SlowClientsNeitherHoldOthersUpNorDelayShutdown) {
  test::TempFolder storage;
  test::ServerProcess server(storage.File("s"), {"--quiet"});
  ASSERT_TRUE(server.Running());
  {
    // Timing starts before the slow clients connect, for the 9-second bound below.
    const auto connected = Clock::now();
    Drippers slow(server.Port(), 16);
    // Ordinary requests are answered at once meanwhile.
    httplib::Client client("127.0.0.1", server.Port());
    // A 5-second read time-out makes a stuck server fail the test instead of hanging it.
    client.set_read_timeout(5);
    for (int i = 0; i < 5; ++i) {
      const auto start = Clock::now();
      auto up = client.Post(kPath, FormBody(3000), kForm);
      ASSERT_TRUE(up);
      ASSERT_EQ(up->status, 200);
      // The upload answer holds the download address; the path to fetch starts at "/d/".
      auto down = client.Get(up->body.substr(up->body.find("/d/")));
      ASSERT_TRUE(down);
      EXPECT_EQ(down->status, 200);
      // Each upload and download pair must finish within 2 s despite the 16 slow clients.
      EXPECT_LT(Clock::now() - start, milliseconds(2000));
      std::this_thread::sleep_for(milliseconds(200));
    }
    // No request outlives its deadline: each slow client is told 408 and closed.
    for (const std::string& answer : slow.Answers()) EXPECT_EQ(test::StatusOf(answer), 408) << answer;
    EXPECT_LT(Clock::now() - connected, milliseconds(9000));
  }
  // SIGTERM while 16 clients drip again: the server does not wait for them.
  Drippers again(server.Port(), 16);
  // The wait lets the new clients connect and start sending before Stop. Stop returns how long the
  // server took to exit.
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_LT(server.Stop(), milliseconds(3000));
}

// 200 MB of zero bytes, gzip-compressed.
std::string GzipBomb() {
  z_stream z{};
  // windowBits 15 + 16 asks zlib for a gzip wrapper; compression level 9 and memLevel 9.
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  const std::vector<uint8_t> zeros(1 << 20, 0);
  std::string out;
  std::vector<uint8_t> piece(1 << 16);
  // 200 passes of 1 MiB of zeros make 200 MiB of input. Only the last pass uses Z_FINISH, which
  // ends the stream and writes the trailer.
  for (int i = 0; i < 200; ++i) {
    z.next_in = const_cast<uint8_t*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    // deflate is called again while it fills the output buffer completely, so all output for this
    // input is collected.
    do {
      z.next_out = piece.data();
      z.avail_out = static_cast<uInt>(piece.size());
      deflate(&z, i == 199 ? Z_FINISH : Z_NO_FLUSH);
      out.append(reinterpret_cast<char*>(piece.data()), piece.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// Sends `head` and then up to `bodyBytes` of `piece`s until the server answers; the answer.
std::string SendUntilAnswered(int port, const std::string& head, const std::string& piece, size_t bodyBytes) {
  // The server may answer early and close. Between pieces the client waits 50 ms for an answer,
  // and it stops once a full header block arrives or a send fails, so a refused 100 MiB body is
  // never pushed in full.
  test::RawClient c(port);
  std::string reply;
  if (!c.Send(head)) return reply;
  for (size_t sent = 0; sent < bodyBytes && reply.find("\r\n\r\n") == std::string::npos; sent += piece.size()) {
    if (c.WaitReadable(milliseconds(50))) reply += c.Available();
    if (reply.find("\r\n\r\n") != std::string::npos) break;
    if (!c.Send(piece)) break;
  }
  // Whatever follows, up to the server's close, is appended to the answer.
  return reply + c.ReadToEnd();
}

TEST(ServerHostile, LargeChunkedAndCompressedBodiesKeepMemoryBounded) {
  test::TempFolder storage;
  test::ServerProcess server(storage.File("s"), {"--quiet"});
  ASSERT_TRUE(server.Running());
  // VmHWM is the peak resident memory in kB, recorded before the hostile requests.
  const long before = StatusKb(server.Pid(), "VmHWM");
  ASSERT_GT(before, 0);
  const std::string chunk = [] {
    // The chunk size "100000" is hex for 1048576 = 1 << 20, matching the data that follows. A
    // hundred such pieces make 100 MiB.
    std::string c = "100000\r\n" + std::string(1 << 20, 'A') + "\r\n";
    return c;
  }();
  const std::string bomb = GzipBomb();
  // The 200 MiB of zeros must compress to under 400000 bytes, so the bomb is cheap to send.
  ASSERT_LT(bomb.size(), 400000u);
  // Expected statuses: 404 for a body sent where no route takes one, 413 for too large, 415 for
  // any compressed body, and 400 when Content-Length and chunked framing both appear. 104857600 is
  // 100 << 20.
  const struct {
    const char* what;
    std::string head;
    std::string piece;
    size_t bytes;
    int status;
  } cases[] = {
      {"100 MB chunked PUT where no body belongs", "PUT / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunk, 100u << 20, 404},
      {"100 MB chunked POST to the form", std::string("POST ") + kPath + " HTTP/1.1\r\nHost: t\r\nContent-Type: " + kForm +
                                              "\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunk, 100u << 20, 413},
      {"100 MB announced to the form", std::string("POST ") + kPath + " HTTP/1.1\r\nHost: t\r\nContent-Type: " + kForm +
                                           "\r\nContent-Length: 104857600\r\n\r\n",
       std::string(1 << 20, 'A'), 100u << 20, 413},
      {"a gzip bomb to the form", std::string("POST ") + kPath + " HTTP/1.1\r\nHost: t\r\nContent-Type: " + kForm +
                                      "\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n\r\n",
       bomb, bomb.size(), 415},
      {"a gzip bomb where no body belongs", "POST /d/x HTTP/1.1\r\nHost: t\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                               std::to_string(bomb.size()) + "\r\n\r\n",
       bomb, bomb.size(), 415},
      {"both framings at once", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunk, 1u << 20, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(test::StatusOf(SendUntilAnswered(server.Port(), c.head, c.piece, c.bytes)), c.status);
  }
  const long after = StatusKb(server.Pid(), "VmHWM");
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own memory is counted too: the growth is what the requests cost.
  EXPECT_LT(after - before, 64 * 1024) << before << " kB before, " << after << " kB after";
#else
  // Without the sanitizer, the whole peak must stay under 64 MiB (64 * 1024 kB), though each case
  // offered 100 MiB or a 200 MiB expansion.
  EXPECT_LT(after, 64 * 1024) << before << " kB before";
#endif
  // And the server still serves.
  httplib::Client client("127.0.0.1", server.Port());
  // A small upload afterwards shows the refusals left the server working.
  auto res = client.Post(kPath, FormBody(100), kForm);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// A 64 kB tmpfs in a mount namespace of this test process (and the server it starts), gone
// with the process.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& folder) : folder_(folder) {
    // Created first so there is a folder to mount on.
    fs::create_directories(folder);
    // Gives this process a mount namespace of its own. The server started later is its child and
    // inherits it.
    if (unshare(CLONE_NEWNS) != 0) {
      error_ = std::string("unshare: ") + std::strerror(errno);
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      error_ = std::string("making / private: ") + std::strerror(errno);
    } else if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
      error_ = std::string("mount: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallDisk() {
    // MNT_DETACH unmounts even while files in the mount are still open.
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }

 private:
  std::string folder_;
  std::string error_;
  bool mounted_ = false;
};

TEST(ServerHostile, AFullDiskGivesNo200ForAFileNotStored) {
  test::TempFolder scratch;
  SmallDisk disk(scratch.File("disk"));
  // Mounting needs root or the right capability, so the test is skipped elsewhere instead of
  // failed.
  if (!disk.Mounted()) {
    GTEST_SKIP() << "cannot mount a 64 kB tmpfs here (needs root and the right to mount; " << disk.Error() << ")";
  }
  test::ServerProcess server(scratch.File("disk/s"), {"--quiet"});
  ASSERT_TRUE(server.Running());
  httplib::Client client("127.0.0.1", server.Port());
  std::vector<std::pair<std::string, std::string>> stored;  // address, bytes
  int refused = 0;
  for (int i = 0; i < 8; ++i) {
    // Each upload is 20000 bytes of its own letter. Four of them need 80000 bytes, more than the
    // 65536 available, so some must be refused.
    const std::string bytes(20000, static_cast<char>('a' + i));
    auto res = client.Post(kPath, FormBody(bytes.size(), bytes[0]), kForm);
    ASSERT_TRUE(res);
    if (res->status == 200) {
      stored.emplace_back(res->body.substr(res->body.find("/d/")), bytes);
    } else {
      // Any answer other than 200 must be 507.
      EXPECT_EQ(res->status, 507) << res->body;
      ++refused;
    }
  }
  EXPECT_GE(stored.size(), 1u);
  EXPECT_GE(refused, 1);
  // What was answered 200 is there whole; nothing half-written is left.
  for (const auto& [path, bytes] : stored) {
    auto res = client.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, bytes);
  }
  // The file count equals the number of 200 answers, so no refused upload left a partial file.
  EXPECT_EQ(test::UploadFiles(server.StorageFolder()).size(), stored.size());
  // Space freed is used again.
  auto del = client.Post(kPath, "del=" + stored.front().first.substr(3), kForm);
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 200);
  // With one file removed, a new 20000-byte upload fits again.
  auto res = client.Post(kPath, FormBody(20000), kForm);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  // Keeps the permission bits plus setuid, setgid and sticky (07777). The result is 0 when stat
  // fails.
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ServerHostile, TheStorageFolderIsTheServersOwnAndLockedAgainstASecond) {
  test::TempFolder base;
  // base is set to 0755 so the test can check that the server leaves the given folder's mode as it
  // was.
  ASSERT_EQ(chmod(base.Path().c_str(), 0755), 0);
  // Files of others in the folder given: a browser's partial download, a key-like song.
  const std::vector<std::string> foreign = {"0123456789abcdef0123456789abcdef.mid", "film.part",
                                            "0123456789abcdef0123456789abcdef.mid.part"};
  // Each foreign file is one byte.
  for (const std::string& name : foreign) test::WriteBytes(base.File(name), {'x'});

  auto server = std::make_unique<test::ServerProcess>(base.Path(), std::vector<std::string>{"--quiet"});
  ASSERT_TRUE(server->Running());
  const std::string own = server->StorageFolder();
  // Given an existing folder, the server works in a "velmorant-server" subfolder of it, with mode
  // 0700.
  EXPECT_EQ(own, base.File("velmorant-server"));
  EXPECT_EQ(ModeOf(base.Path()), 0755u);
  EXPECT_EQ(ModeOf(own), 0700u);
  httplib::Client client("127.0.0.1", server->Port());
  auto up = client.Post(kPath, FormBody(500), kForm);
  ASSERT_TRUE(up);
  ASSERT_EQ(up->status, 200);
  const std::string download = up->body.substr(up->body.find("/d/"));

  // A second server on the same storage is refused and deletes nothing.
  std::string second;
  // timeout 10 bounds the second server in case it starts serving. It must exit with status 1, and
  // its output must name the running server's process and folder.
  EXPECT_EQ(test::RunCommand("timeout 10 " + test::BinaryPath("server/velmorant-server") +
                                 " --listen 127.0.0.1:0 --storage " + base.Path() + " 2>&1",
                             &second),
            1);
  EXPECT_NE(second.find("another velmorant-server (process " + std::to_string(server->Pid()) +
                        ") uses the storage folder " + own),
            std::string::npos)
      << second;
  // The first server's file can still be downloaded: the refused second server removed nothing.
  EXPECT_EQ(client.Get(download)->status, 200);

  // Stopping the first server removes its uploads, while the foreign files and base's mode stay as
  // they were.
  server.reset();
  for (const std::string& name : foreign) EXPECT_TRUE(fs::exists(base.File(name))) << name;
  EXPECT_EQ(ModeOf(base.Path()), 0755u);
  EXPECT_TRUE(test::UploadFiles(own).empty());

  // A restart removes what a run of its own left behind, and only that.
  test::WriteBytes(own + "/fedcba9876543210fedcba9876543210.mid", {'o'});
  test::WriteBytes(own + "/fedcba9876543210fedcba9876543210.mid.part", {'o'});
  test::WriteBytes(own + "/notes.txt", {'n'});
  {
    test::ServerProcess restarted(base.Path(), {"--quiet"});
    ASSERT_TRUE(restarted.Running());
    EXPECT_EQ(test::UploadFiles(own), std::vector<std::string>{"notes.txt"});
  }
  // A folder that does not exist yet is made the server's own, mode 0700.
  {
    // A storage path that does not exist is used as it stands, with no subfolder, and made with
    // mode 0700.
    test::ServerProcess fresh(base.File("new/store"), {"--quiet"});
    ASSERT_TRUE(fresh.Running());
    EXPECT_EQ(fresh.StorageFolder(), base.File("new/store"));
    EXPECT_EQ(ModeOf(base.File("new/store")), 0700u);
  }
  // A velmorant-server folder of somebody else's making is not taken over.
  fs::create_directories(base.File("other/velmorant-server"));
  std::string refused;
  EXPECT_EQ(test::RunCommand(test::BinaryPath("server/velmorant-server") + " --listen 127.0.0.1:0 --storage " +
                                 base.File("other") + " 2>&1",
                             &refused),
            1);
  EXPECT_NE(refused.find("is not a velmorant-server folder"), std::string::npos) << refused;
}

TEST(ServerHostile, OneAddressCannotTakeEveryUpload) {
  test::TempFolder storage;
  // At most 5 stored files in all, and 2 per client address.
  test::ServerProcess server(storage.File("s"), {"--max-files", "5", "--max-files-per-client", "2", "--quiet"});
  ASSERT_TRUE(server.Running());
  auto upload = [&](const char* source) {
    test::RawClient c(server.Port(), source);
    if (!c.Connected() || !c.Send(UploadRequest(FormBody(100), "close"))) return -1;
    return test::StatusOf(c.ReadToEnd());
  };
  // .1 gets 200 twice, then 429; .2 does the same, making 4 files. .3 stores the fifth, and .4 has
  // no file of its own yet gets 503, because the total of 5 is reached.
  const struct {
    const char* source;
    int status;
  } steps[] = {{"127.0.0.1", 200}, {"127.0.0.1", 200}, {"127.0.0.1", 429},  // one address's share
               {"127.0.0.2", 200}, {"127.0.0.2", 200}, {"127.0.0.2", 429},  // another still has its own
               {"127.0.0.3", 200}, {"127.0.0.4", 503}};                      // all five kept
  for (const auto& step : steps) EXPECT_EQ(upload(step.source), step.status) << step.source;
}

TEST(ServerHostile, ABurstOf200UploadsIsServedWithoutAReset) {
  test::TempFolder storage;
  // Limits are raised to 400 so that only connection handling is under test.
  test::ServerProcess server(storage.File("s"), {"--max-files", "400", "--max-files-per-client", "400", "--quiet"});
  ASSERT_TRUE(server.Running());
  const std::string request = UploadRequest(FormBody(500), "close");
  std::vector<std::unique_ptr<test::RawClient>> clients;
  // All 200 clients connect before any of them sends, so the server faces 200 open connections at
  // once.
  for (int i = 0; i < 200; ++i) clients.push_back(std::make_unique<test::RawClient>(server.Port()));
  int sent = 0, ok = 0, reset = 0;
  // Counts 1 for each client that connected and sent the whole request.
  for (auto& c : clients) sent += c->Connected() && c->Send(request);
  for (auto& c : clients) {
    ok += test::StatusOf(c->ReadToEnd()) == 200;
    // A reset would mean the server dropped a connection instead of answering it.
    reset += c->WasReset();
  }
  EXPECT_EQ(sent, 200);
  EXPECT_EQ(reset, 0);
  EXPECT_EQ(ok, 200);
  EXPECT_EQ(test::UploadFiles(server.StorageFolder()).size(), 200u);
}

TEST(ServerHostile, TheLogNamesTheClientAndTheBodyReallyReceived) {
  test::TempFolder storage, logs;
  const std::string log = logs.File("server.log");
  const std::string body = FormBody(300);
  {
    // The server writes to the log file. The scope ends it before the log is read.
    test::ServerProcess server(storage.File("s"), {}, log);
    ASSERT_TRUE(server.Running());
    for (const std::string& request : {
             // The requests: an unparsable line, a Content-Length of 900000000 with no body, a
             // real upload, and two pipelined GETs.
             std::string("NOT A REQUEST\r\n\r\n"),
             std::string("POST ") + kPath + " HTTP/1.1\r\nContent-Length: 900000000\r\n\r\n",  // a lie, refused unread
             UploadRequest(body, "close"),
             std::string("GET /d/0123456789abcdef0123456789abcdef.mid HTTP/1.1\r\n\r\nGET /x HTTP/1.1\r\n\r\n"),
         }) {
      test::RawClient c(server.Port());
      ASSERT_TRUE(c.Send(request));
      // Shutting the write side tells the server that no more bytes will come, so it answers what
      // it has and closes.
      shutdown(c.Fd(), SHUT_WR);
      c.ReadToEnd();
    }
  }
  const auto bytes = test::ReadBytes(log);
  const std::string text(bytes.begin(), bytes.end());
  // An unparsable request is logged with "-" for method and path. The refused request logs 0 body
  // bytes and the upload logs the body size. A download path shows "(key)" in place of its key,
  // and the pipelined second request gets a line of its own.
  for (const std::string& line : {std::string(" 127.0.0.1 - - 400 0\n"), std::string(" 127.0.0.1 POST /work/get_file.php 413 0\n"),
                                  " 127.0.0.1 POST /work/get_file.php 200 " + std::to_string(body.size()) + "\n",
                                  std::string(" 127.0.0.1 GET /d/(key) 404 0\n"), std::string(" 127.0.0.1 GET /x 404 0\n")}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  // Exactly five lines: one per request, with the pipelined pair counting as two.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
}

}  // namespace
}  // namespace vmp
