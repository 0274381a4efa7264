// A PulseAudio daemon of a test's own: a real-time sound device on a machine without a sound
// card. It runs with its own runtime folder and the modules of the test's script (null
// sinks), clients of this process reach it through PULSE_SERVER (ALSA's default device and
// FluidSynth both do), and parecord records a sink's monitor into a WAV file. The daemon and
// any recorder are stopped when the object goes; nothing is left running.
#pragma once

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace vmp::test {

class PulseDaemon {
 public:
  // Whether the daemon and the recorder are installed.
  static bool Available() {
    return access("/usr/bin/pulseaudio", X_OK) == 0 && access("/usr/bin/parecord", X_OK) == 0;
  }

  // `modules`: lines of a PulseAudio script ("load-module ...", "set-default-sink ...").
  explicit PulseDaemon(const std::vector<std::string>& modules) {
    const std::string runtime = folder_.File("run");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(folder_.File("home"));
    std::filesystem::create_directories(folder_.File("state"));
    socket_ = runtime + "/native";
    {
      std::ofstream script(folder_.File("test.pa"));
      script << "load-module module-native-protocol-unix socket=" << socket_ << " auth-anonymous=1\n";
      for (const std::string& line : modules) script << line << "\n";
    }
    std::vector<std::string> env = Environment({"XDG_RUNTIME_DIR=" + runtime, "HOME=" + folder_.File("home"),
                                                "PULSE_RUNTIME_PATH=" + runtime + "/pulse",
                                                "PULSE_STATE_PATH=" + folder_.File("state")});
    daemon_ = Spawn({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                     "--system=no", "--disallow-exit=no", "--log-target=file:" + folder_.File("pulse.log"),
                     "-F", folder_.File("test.pa")},
                    env);
    // Ready once a client can connect.
    for (int i = 0; i < 200 && daemon_ > 0 && !ready_; ++i) {
      ready_ = CanConnect();
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (ready_) server_.emplace("PULSE_SERVER", Server());
  }

  ~PulseDaemon() {
    StopRecording();
    server_.reset();
    End(daemon_, SIGTERM);
  }
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  bool Ready() const { return ready_; }
  std::string Server() const { return "unix:" + socket_; }
  std::string Log() const {
    std::ifstream in(folder_.File("pulse.log"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Records `source` (a sink's monitor: "NAME.monitor") as 16-bit, 44100 Hz WAV.
  bool StartRecording(const std::string& source, const std::string& wavPath, int channels) {
    StopRecording();
    recorder_ = Spawn({"/usr/bin/parecord", "--server=" + Server(), "--device=" + source, "--file-format=wav",
                       "--format=s16le", "--rate=44100", "--channels=" + std::to_string(channels),
                       "--latency-msec=20", wavPath},
                      Environment({}));
    return recorder_ > 0;
  }
  // Waits until the recorder has written sound (it takes a moment to start); false when it
  // has not within 10 s.
  bool WaitForRecording(const std::string& wavPath) const {
    for (int i = 0; i < 1000; ++i) {
      std::error_code error;
      if (std::filesystem::file_size(wavPath, error) > 44 + 8820 && !error) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Ends the recording (the WAV file is then complete).
  void StopRecording() { End(recorder_, SIGINT); }

 private:
  static std::vector<std::string> Environment(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& o : overrides) replaced = replaced || entry.substr(0, entry.find('=') + 1) == o.substr(0, o.find('=') + 1);
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
  }

  // Started at a real-time priority where the system grants one, so that a machine busy with
  // other work does not starve the sound server or the recorder (which would record gaps
  // that the program under test never made); else at the normal priority.
  static pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sched_param param{};
    param.sched_priority = 20;
    posix_spawnattr_setschedpolicy(&attributes, SCHED_FIFO);
    posix_spawnattr_setschedparam(&attributes, &param);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSCHEDULER);
    int rc = posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) rc = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
    return rc == 0 ? pid : -1;
  }

  // Asks the process to end, then waits for it (killing it after 5 s).
  static void End(pid_t& pid, int signal) {
    if (pid <= 0) return;
    kill(pid, signal);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  bool CanConnect() const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
  }

  TempFolder folder_;
  std::string socket_;
  pid_t daemon_ = -1, recorder_ = -1;
  bool ready_ = false;
  std::optional<ScopedEnv> server_;  // PULSE_SERVER for this process's clients
};

}  // namespace vmp::test
