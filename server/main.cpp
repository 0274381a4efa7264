// velmorant-server: the phone transfer server and the song catalogue. See README.md in
// this folder.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "server/transfer_server.h"

namespace {

// Printed both by --help and, through Usage, after every bad argument.
constexpr const char* kUsage =
    "Usage: velmorant-server [OPTION]...\n"
    "  or:  velmorant-server --make-catalogue SONGS_DIR OUT_DIR\n";

constexpr const char* kHelp =
    "\n"
    "Serves the phone transfer (the player uploads an arranged song and shows its download\n"
    "address as a QR code) and, with --catalogue, the online song catalogue.\n"
    "\n"
    "Options:\n"
    "  --listen HOST[:PORT]   address and port to serve on (default 127.0.0.1:8080;\n"
    "                         PORT 0: any free port)\n"
    "  --public-url URL       base of the download addresses put into QR codes (default\n"
    "                         http://LISTEN-ADDRESS:PORT; the first LAN address when HOST\n"
    "                         is 0.0.0.0)\n"
    "  --storage DIR          folder for uploaded files (default\n"
    "                         $XDG_DATA_HOME/velmorant-server); a folder the server did not\n"
    "                         create gets a velmorant-server folder of its own inside\n"
    "  --max-size BYTES       largest upload in bytes (default 1048576)\n"
    "  --expiry DURATION      lifetime of an upload: N, Ns, Nm or Nh (default 30m; N alone\n"
    "                         is minutes)\n"
    "  --max-files N          uploads kept at once (default 64)\n"
    "  --max-files-per-client N\n"
    "                         uploads kept at once from one client address (default 16)\n"
    "  --catalogue DIR        also serve the song catalogue of this folder (made by\n"
    "                         --make-catalogue)\n"
    "  --quiet                no log of the requests\n"
    "  --make-catalogue SONGS_DIR OUT_DIR\n"
    "                         make a catalogue folder from the .mwd songs of SONGS_DIR and\n"
    "                         exit\n"
    "  --help, --version      this text; the program's version\n";

// Rejects empty text, any trailing characters ("12x" stops `end` at 'x'), overflow (strtoll sets
// ERANGE) and values outside low..high. `value` is written even when the answer is false.
bool ParseCount(const std::string& text, long long low, long long high, long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return !text.empty() && errno == 0 && end && *end == '\0' && value >= low && value <= high;
}

// A last letter s, m or h picks the unit and is dropped; with no letter, N counts minutes. For
// example, "2h" gives unit 3600 and n 2, so 7200 s.
bool ParseDuration(std::string text, std::chrono::seconds& out) {
  long long unit = 60;
  if (!text.empty()) {
    switch (text.back()) {
      case 's': unit = 1; text.pop_back(); break;
      case 'm': unit = 60; text.pop_back(); break;
      case 'h': unit = 3600; text.pop_back(); break;
      default: break;
    }
  }
  long long n = 0;
  // n is capped at 604800 before the multiplication, so n * unit (at most 604800 * 3600) cannot
  // overflow a long long.
  if (!ParseCount(text, 1, 7 * 24 * 3600, n)) return false;
  out = std::chrono::seconds(n * unit);
  // Caps the result at one week: "200h" is 720000 s, so it fails; "168h" is exactly 604800 s and
  // passes.
  return out.count() <= 7 * 24 * 3600;
}

// Exit status 2 marks a usage error; runtime failures below return 1.
int Usage(const std::string& message) {
  std::fprintf(stderr, "velmorant-server: %s\n%sTry 'velmorant-server --help' for the options.\n",
               message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vmp::server::ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as this option's value and moves `i` past it, so the loop does not
    // read it again. It returns false when the option is last.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    long long n = 0;
    // Arguments are handled in order, so --help exits at once even when a bad argument follows it,
    // but a bad argument before it ends the run first.
    if (arg == "--help" || arg == "-h") {
      std::printf("%s%s", kUsage, kHelp);
      return 0;
    } else if (arg == "--version") {
      std::printf("velmorant-server %s\n", VMP_VERSION);
      return 0;
    } else if (arg == "--quiet") {
      options.log = false;
    } else if (arg == "--listen") {
      if (!value(v) || v.empty()) return Usage("--listen needs HOST[:PORT]");
      const size_t colon = v.rfind(':');
      if (colon != std::string::npos && v.find(':') == colon) {  // one colon: HOST:PORT
        if (!ParseCount(v.substr(colon + 1), 0, 65535, n)) return Usage("bad port in " + v);
        options.listenPort = static_cast<int>(n);
        options.listenHost = v.substr(0, colon);
      } else {
        options.listenHost = v;
      }
    } else if (arg == "--public-url") {
      // rfind(prefix, 0) matches only at position 0, so it is a starts-with test.
      if (!value(v) || (v.rfind("http://", 0) != 0 && v.rfind("https://", 0) != 0)) {
        return Usage("--public-url needs an http:// or https:// address");
      }
      options.publicUrl = v;
    } else if (arg == "--storage") {
      if (!value(v) || v.empty()) return Usage("--storage needs a folder");
      options.storageFolder = v;
    } else if (arg == "--max-size") {
      if (!value(v) || !ParseCount(v, 1, 64ll << 20, n)) return Usage("--max-size needs 1..67108864");
      options.maxFileBytes = static_cast<size_t>(n);
    } else if (arg == "--expiry") {
      if (!value(v) || !ParseDuration(v, options.expiry)) return Usage("--expiry needs N, Ns, Nm or Nh");
    } else if (arg == "--catalogue") {
      if (!value(v) || v.empty()) return Usage("--catalogue needs a folder");
      options.catalogueFolder = v;
    } else if (arg == "--make-catalogue") {
      std::string out;
      if (!value(v) || !value(out) || v.empty() || out.empty()) {
        return Usage("--make-catalogue needs SONGS_DIR and OUT_DIR");
      }
      std::string error;
      std::vector<std::string> log;
      const bool made = vmp::server::MakeCatalogue(v, out, error, log);
      for (const std::string& line : log) std::printf("%s\n", line.c_str());
      if (!made) {
        std::fprintf(stderr, "velmorant-server: %s\n", error.c_str());
        return 1;
      }
      std::printf("velmorant-server: catalogue written to %s; serve it with --catalogue %s\n", out.c_str(),
                  out.c_str());
      return 0;
    } else if (arg == "--max-files") {
      if (!value(v) || !ParseCount(v, 1, 100000, n)) return Usage("--max-files needs 1..100000");
      options.maxFiles = static_cast<size_t>(n);
    } else if (arg == "--max-files-per-client") {
      if (!value(v) || !ParseCount(v, 1, 100000, n)) return Usage("--max-files-per-client needs 1..100000");
      options.maxFilesPerClient = static_cast<size_t>(n);
    } else {
      return Usage("unknown argument " + arg);
    }
  }
  // An unset or empty XDG_DATA_HOME falls back to $HOME/.local/share, or /tmp/.local/share without
  // HOME.
  if (options.storageFolder.empty()) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string base = xdg && *xdg ? xdg : std::string(home ? home : "/tmp") + "/.local/share";
    options.storageFolder = base + "/velmorant-server";
  }

  // SIGINT and SIGTERM end the server through a thread of their own.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked here, before any thread starts, so every thread created later inherits the mask and
  // only sigwait in the waiter receives these signals.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Ignoring SIGPIPE makes a write to a socket the client has closed fail with an error instead of
  // ending the process.
  signal(SIGPIPE, SIG_IGN);
  // A connection and a file being sent take a descriptor each: raise the soft limit to
  // 4096 where the hard limit allows, never lower it.
  rlimit files{};
  // Raises the soft limit only when it is below 4096 and the hard limit leaves room; a failed
  // setrlimit is ignored and the old limit stays.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &files);
  }

  vmp::server::TransferServer server(options);
  std::string error;
  if (!server.Bind(error)) {
    std::fprintf(stderr, "velmorant-server: %s\n", error.c_str());
    return 1;
  }
  std::printf("velmorant-server: listening on %s:%d, downloads at %s, files in %s\n",
              options.listenHost.c_str(), server.BoundPort(), server.PublicUrl().c_str(),
              server.StorageFolder().c_str());
  if (!options.catalogueFolder.empty()) {
    std::printf("velmorant-server: song catalogue of %s at %s/music/music_get_list.php\n",
                options.catalogueFolder.c_str(), server.PublicUrl().c_str());
  }
  // Flushes the startup lines now, because they would otherwise wait in the buffer while stdout is
  // a pipe or a file.
  std::fflush(stdout);
  // The waiter blocks until SIGINT or SIGTERM, then calls Stop, which may be called from any
  // thread. This ends Serve below, and main returns 0.
  std::thread waiter([&] {
    int received = 0;
    sigwait(&signals, &received);
    server.Stop();
  });
  waiter.detach();
  server.Serve();
  return 0;
}
