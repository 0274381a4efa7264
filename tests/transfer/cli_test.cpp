// `velmorant qr` and `velmorant send` as a user runs them; what they draw is read back
// with ZBar and what they upload is fetched from a real velmorant-server.
#include <httplib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "tests/transfer/qr_decode.h"
#include "tests/transfer/server_process.h"
#include "tests/transfer/test_http_server.h"

namespace vmp {
namespace {

// Path of the built command-line program.
std::string Velmorant() { return test::BinaryPath("cli/velmorant"); }

// The half-block drawing back into a grey image, 4 pixels a module.
test::GreyImage TerminalToImage(const std::string& text) {
  // Each text line holds two module rows: a full block is dark in both, an upper half only on top,
  // a lower half only below, a blank in neither. Each block character is 3 bytes in UTF-8, hence
  // the step of 3.
  std::vector<std::vector<int>> rows;  // 1 dark
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    std::vector<int> top, bottom;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == ' ') {
        top.push_back(0), bottom.push_back(0), ++i;
      } else if (line.compare(i, 3, "\u2588") == 0) {
        top.push_back(1), bottom.push_back(1), i += 3;
      } else if (line.compare(i, 3, "\u2580") == 0) {
        top.push_back(1), bottom.push_back(0), i += 3;
      } else if (line.compare(i, 3, "\u2584") == 0) {
        top.push_back(0), bottom.push_back(1), i += 3;
      } else {
        // Any other byte, such as a stray log line, gives an empty image, so decoding then fails.
        return {};  // not a drawing line
      }
    }
    rows.push_back(top);
    rows.push_back(bottom);
  }
  test::GreyImage image;
  // Four pixels per module and an 8-pixel white border; for example 10 text lines give 20 module
  // rows, 20 * 4 + 16 = 96 pixels high.
  const int scale = 4, pad = 8;
  image.height = static_cast<int>(rows.size()) * scale + 2 * pad;
  // The width is taken from the first row.
  image.width = (rows.empty() ? 0 : static_cast<int>(rows[0].size())) * scale + 2 * pad;
  // Starts all white (255); dark modules are painted 0 below.
  image.pixels.assign(static_cast<size_t>(image.width) * image.height, 255);
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c)
      if (rows[r][c])
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx)
            image.pixels[(pad + r * scale + dy) * image.width + pad + c * scale + dx] = 0;
  return image;
}

test::GreyImage ReadPng(const std::string& path) {
  test::GreyImage image;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  // Uses libpng's simplified API; on any failure an empty image is returned.
  if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
  // Set after begin_read so libpng converts whatever the file holds to 8-bit grey.
  png.format = PNG_FORMAT_GRAY;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 lets libpng work it out from the width.
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) image = {};
  return image;
}

TEST(CliQr, TerminalPngAndSvgDrawingsReadBack) {
  test::TempFolder out;
  const std::string address = "http://192.168.1.20:8080/d/0123456789abcdef0123456789abcdef.mid";
  std::string text;
  // The address is quoted for the shell; stderr is dropped so text holds only the drawing, which
  // TerminalToImage requires.
  ASSERT_EQ(test::RunCommand(Velmorant() + " qr '" + address + "' --terminal 2>/dev/null", &text), 0);
  EXPECT_EQ(test::DecodeQr(TerminalToImage(text)), address);

  // The output format follows the -o extension; --level H selects the highest error correction.
  ASSERT_EQ(test::RunCommand(Velmorant() + " qr 'ふるさと 日本' --level H -o " + out.File("k.png") + " >/dev/null"), 0);
  // Typed text is encoded as Shift-JIS.
  EXPECT_EQ(test::DecodeQr(ReadPng(out.File("k.png"))), "\x82\xd3\x82\xe9\x82\xb3\x82\xc6 \x93\xfa\x96\x7b");

  ASSERT_EQ(test::RunCommand(Velmorant() + " qr HELLO -o " + out.File("h.svg") + " >/dev/null"), 0);
  const auto svg = test::ReadBytes(out.File("h.svg"));
  EXPECT_NE(std::string(svg.begin(), svg.end()).find("<svg"), std::string::npos);

  // Usage errors exit with 2: no text, two texts, an unknown level, an unsupported extension.
  for (const std::string bad : {" qr", " qr A B", " qr A --level X", " qr A -o a.gif"}) {
    EXPECT_EQ(test::RunCommand(Velmorant() + bad + " 2>/dev/null"), 2) << bad;
  }
}

// A child process with a pipe to its stdin and one from its stdout.
class Child {
 public:
  // The argv pointers point into args, which lives only during the constructor; posix_spawn takes
  // them at the spawn.
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    // If a pipe cannot be made, pid_ stays -1 and both ends stay unset.
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdin and stdout are the pipe ends; the parent's ends are closed in the child so
    // the pipes reach end-of-file when the other side closes.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so ReadLine gets end-of-file once the child exits and
    // closing stdin_ gives the child end-of-file.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = fdopen(out[0], "r");
  }
  ~Child() {
    if (stdin_ >= 0) close(stdin_);
    if (stdout_) std::fclose(stdout_);
    // WNOHANG returns 0 only while the child still runs; such a child is killed and then reaped so
    // no process outlives the test.
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The next stdout line, "" at the end.
  std::string ReadLine() {
    char line[4096];
    // fgets keeps the trailing newline; a line longer than 4095 bytes comes back in pieces.
    return stdout_ && std::fgets(line, sizeof line, stdout_) ? std::string(line) : std::string();
  }
  void Write(const std::string& text) {
    if (write(stdin_, text.data(), text.size()) < 0) return;
  }
  int Wait() {
    int status = 0;
    // pid_ is cleared so the destructor does not try to kill a reaped process; a child ended by a
    // signal gives -1.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
};

TEST(CliSend, ArrangesUploadsShowsTheCodeAndDeletesOnEnter) {
  test::TempFolder storage, out;
  test::ServerProcess server(storage.Path(), {"--quiet"});
  ASSERT_TRUE(server.Running());
  const std::string song = test::SourcePath("data/Library/furusato.mwd");
  // The reference: the same arrangement written by `velmorant arrange`.
  ASSERT_EQ(test::RunCommand(Velmorant() + " arrange " + song + " -o " + out.File("ref.mid") +
                             " --seed 11 2>/dev/null"),
            0);

  Child send({Velmorant(), "send", song, "--seed", "11", "--server", server.Url()});
  std::string drawing, address;
  for (std::string line = send.ReadLine(); !line.empty(); line = send.ReadLine()) {
    if (line.rfind("http://", 0) == 0) {
      address = line.substr(0, line.find('\n'));
      break;
    }
    drawing += line;
  }
  ASSERT_FALSE(address.empty());
  // The code a phone scans holds the address, and the address gives the arranged file.
  EXPECT_EQ(test::DecodeQr(TerminalToImage(drawing)), address);
  httplib::Client phone("127.0.0.1", server.Port());
  // The path is what follows the server's URL, so the address must begin with it.
  const std::string path = address.substr(server.Url().size());
  auto got = phone.Get(path);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->status, 200);
  const auto ref = test::ReadBytes(out.File("ref.mid"));
  EXPECT_EQ(got->body, std::string(ref.begin(), ref.end()));

  // Enter on stdin makes send delete the upload and exit 0; the same path then answers 404.
  send.Write("\n");
  EXPECT_EQ(send.Wait(), 0);
  EXPECT_EQ(phone.Get(path)->status, 404);
}

TEST(CliSend, AnUnreachableServerFailsWithTheDesignedMessage) {
  std::string err;
  // Port 1 is expected to be closed; stdin from /dev/null keeps send from waiting for Enter.
  const int rc = test::RunCommand(Velmorant() + " send " + test::SourcePath("data/Library/furusato.mwd") +
                                      " --server http://127.0.0.1:1 2>&1 </dev/null",
                                  &err);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(err.find("通信でエラーが発生しました。"), std::string::npos) << err;
}

// A server that puts terminal escapes into everything it answers: window title (OSC 0),
// clipboard write (OSC 52), screen clear (CSI 2J), a C1 CSI, CR and LF.
class HostileServer {
 public:
  static constexpr const char* kEscapes = "\x1b]0;owned\x07\x1b]52;c;ZXZpbA==\x07\x1b[2J\xc2\x9b" "31m\rX\n";
  HostileServer() {
    // One list row: row 1, a title ending in the escapes, a c cell, a file name made only of
    // escapes, and a store path.
    const std::string list = std::string("1,\"title") + kEscapes + "\",c,\"" + kEscapes + "\",/store/1.html\r\n";
    server_.http.Get("/music/music_get_list.php", [list](const httplib::Request&, httplib::Response& res) {
      res.set_content(list, "text/csv");
    });
    server_.http.Post("/work/get_file.php", [](const httplib::Request&, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
      std::string body;
      reader([&](const char* data, size_t length) {
        body.append(data, length);
        return true;
      });
      // A body starting with del= is the delete request and gets OK; any other post gets a reply
      // of 1, an address ending in the escapes.
      const std::string reply = body.rfind("del=", 0) == 0 ? "OK" : std::string("1,http://x/") + kEscapes;
      res.set_content(reply, "text/plain");
    });
    server_.Start();
  }
  std::string Url() const { return server_.Url(); }

 private:
  test::TestHttpServer server_;
};

// Bytes that would act on a terminal: C0 controls but the program's own line ends and
// column tabs, DEL, C1 controls.
bool HasControlBytes(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Newline and tab are allowed because the program's own output uses them.
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return true;
    // In UTF-8, 0xC2 followed by 0x80 to 0x9F encodes a C1 control.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

TEST(CliHostileServer, NoControlByteOfTheServerReachesTheTerminal) {
  HostileServer server;
  const std::string song = test::SourcePath("data/Library/furusato.mwd");
  struct Case {
    const char* what;
    std::string command;
    int status;
    const char* shown;  // the server's text, made harmless
  } cases[] = {
      {"catalogue list", " catalogue list --server " + server.Url() + " 2>&1", 0, "1\ttitle?]0;owned??]52;c;ZXZpbA==??[2J"},
      // The song's name travels percent-encoded; the failure names the address.
      {"catalogue get", " catalogue get 1 -o /dev/null --quiet --server " + server.Url() + " 2>&1", 1, "fn=%1B%5D0"},
      // The key is printed (as Shift-JIS, which it is to the program).
      {"send", " send " + song + " --seed 3 --server " + server.Url() + " 2>&1 </dev/null", 0,
       "http://x/?]0;owned??]52;c;ZXZpbA==??[2J"},
  };
  // Every command's combined output must hold no control byte, and must still show the server's
  // text with each control byte replaced by '?', as the expected text shows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_EQ(test::RunCommand(Velmorant() + c.command, &out), c.status) << out;
    EXPECT_FALSE(HasControlBytes(out)) << out;
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
  }
  // JSON keeps the text exact, escaped.
  std::string json;
  ASSERT_EQ(test::RunCommand(Velmorant() + " catalogue list --json --server " + server.Url(), &json), 0);
  EXPECT_FALSE(HasControlBytes(json)) << json;
  EXPECT_NE(json.find("\"title\": \"title\\u001b]0;owned\\u0007\\u001b]52;c;ZXZpbA==\\u0007\\u001b[2J"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\\u000dX\\u000a\""), std::string::npos) << json;
}

}  // namespace
}  // namespace vmp
