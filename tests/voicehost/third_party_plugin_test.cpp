// Debian's VST 2 plug-ins of the DISTRHO collection (package dpf-plugins-vst) as the singing
// host runs them: each loads in its own process, takes a few seconds of blocks (instruments
// with notes to play, effects with their silent inputs), and unloads, with no assertion or
// warning of the plug-in's on standard error and no crash. Skipped without the package.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "platform/message_sink.h"
#include "tests/support/test_support.h"
#include "voice/plugin_process.h"
#include "voice/vst_abi.h"

namespace vmp {
namespace {

// The package's plug-in files, from dpkg's own list of what it installed.
std::vector<std::string> PackagePlugins(const std::string& package) {
  std::ifstream list("/var/lib/dpkg/info/" + package + ".list");
  std::vector<std::string> out;
  for (std::string line; std::getline(list, line);) {
    if (line.size() > 3 && line.compare(line.size() - 3, 3, ".so") == 0 && access(line.c_str(), R_OK) == 0) {
      out.push_back(line);
    }
  }
  return out;
}

// Sends what the plug-ins (in processes started meanwhile) write to standard error into a
// file for the object's life.
class CapturedStderr {
 public:
  CapturedStderr() : path_(folder_.File("stderr.txt")) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    FILE* file = std::fopen(path_.c_str(), "w");
    dup2(fileno(file), STDERR_FILENO);
    std::fclose(file);
  }
  ~CapturedStderr() { Restore(); }
  std::string Text() {
    Restore();
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  test::TempFolder folder_;
  std::string path_;
  int saved_ = -1;
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

TEST(ThirdPartyPlugins, TheDistrhoPluginsLoadPlayAndUnloadCleanly) {
  const std::vector<std::string> plugins = PackagePlugins("dpf-plugins-vst");
  if (plugins.empty()) GTEST_SKIP() << "dpf-plugins-vst is not installed";
  const int done = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int instruments = 0;
  for (const std::string& path : plugins) {
    SCOPED_TRACE(path);
    CapturedStderr captured;
    float peak = 0;
    bool synth = false;
    {
      CPlugin plugin(44100.0f, 512, done);
      std::string detail;
      ASSERT_EQ(plugin.Load(path, detail), PluginLoadError::None) << detail;
      EXPECT_EQ(plugin.Info().magic, vst::kEffectMagic);
      synth = (plugin.Info().flags & vst::kFlagIsSynth) || plugin.Info().category == vst::kCategorySynth;
      instruments += synth;
      plugin.SetMains(true);
      // 3 s of blocks, 16 at a time; an instrument gets a chord on and, after 2 s, off.
      for (int request = 0; request < 16; ++request) {
        if (request == 0 || request == 10) {
          for (int note : {60, 64, 67}) plugin.AddEvent(100, request == 0 ? 0x90 : 0x80, uint8_t(note), 100);
        }
        plughost::Transport transport;
        transport.samplePos = request * 16 * 512;
        transport.playing = true;
        ASSERT_TRUE(plugin.Send(16, transport));
        ASSERT_TRUE(plugin.Wait(10000)) << plugin.StopReason();
        const float* out = plugin.TakeOutput();
        ASSERT_NE(out, nullptr);
        for (int i = 0; i < 16 * 512; ++i) {
          ASSERT_TRUE(std::isfinite(out[i]));
          peak = std::max(peak, std::fabs(out[i]));
        }
      }
      plugin.SetMains(false);
      EXPECT_FALSE(plugin.Stopped());
    }
    // An instrument plays its notes.
    if (synth) {
      EXPECT_GT(peak, 0.001f);
    }
    const std::string said = captured.Text();
    EXPECT_EQ(Lower(said).find("assert"), std::string::npos) << said;
    EXPECT_EQ(Lower(said).find("warning"), std::string::npos) << said;
  }
  close(done);
  EXPECT_GE(instruments, 1);
  std::printf("%zu plug-ins of dpf-plugins-vst, %d instruments\n", plugins.size(), instruments);
}

}  // namespace
}  // namespace vmp
