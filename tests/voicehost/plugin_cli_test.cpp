// The command line with plug-ins that are no plug-ins, are cut short, or crash, abort or
// hang: each command says why on standard error and fails (exit 1), and writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_support.h"

namespace vmp {
namespace {

namespace fs = std::filesystem;

// The build's velmorant with a user folder of its own (no sound card: the voice goes to a
// WAV file there) and `environment` in front.
std::string Velmorant(const test::TempFolder& user, const std::string& environment = "") {
  return environment + " XDG_DATA_HOME=" + user.Path() + " " + test::BinaryPath("cli/velmorant") +
         " --program-folder " + test::SourcePath("data");
}

std::vector<uint8_t> Cut(const std::string& path, size_t bytes) {
  std::vector<uint8_t> all = test::ReadBytes(path);
  all.resize(std::min(all.size(), bytes));
  return all;
}

TEST(PluginCommands, APluginThatIsNoneOrFailsIsRefusedWithTheReason) {
  if (!fs::exists(test::BinaryPath("cli/velmorant-tools"))) GTEST_SKIP() << "velmorant-tools is not built";
  test::TempFolder work, user;
  const std::string singer = test::BinaryPath("lib/velmorant/velmorant-singer.so");
  const std::string load = "プラグインのロードに失敗しました。 [";
  const std::string stopped = "歌声プラグインが停止しました。 [";
  const std::string plugin = TEST_PLUGIN_PATH;
  const std::string name = fs::path(plugin).filename().string();
  const struct {
    std::string environment, args, says;
  } cases[] = {
      {"", "plugin-info " + work.Write("cut3000.so", Cut(singer, 3000)), load + "truncated"},
      {"", "plugin-info " + work.Write("cut60000.so", Cut(singer, 60000)), load + "truncated"},
      {"", "plugin-info " + work.Write("garbage.so", std::vector<uint8_t>(20000, 0xA7)), load + "not an ELF"},
      {"", "plugin-info libm.so.6", load + "cannot be opened"},
      {"VMP_TEST_PLUGIN_FAULT=segv@open", "plugin-info " + plugin, load + "異常終了しました (SIGSEGV)]"},
      {"VMP_TEST_PLUGIN_FAULT=abort@open", "plugin-info " + plugin, load + "異常終了しました (SIGABRT)]"},
      {"VMP_TEST_PLUGIN_FAULT=hang@open", "plugin-info " + plugin, load + "応答がないため終了させました]"},
      {"VMP_TEST_PLUGIN_FAULT=segv@process:30", "plugin-info " + plugin + " --sing 'k a'",
       stopped + name + ": 異常終了しました (SIGSEGV)]"},
      {"VMP_TEST_PLUGIN_FAULT=hang@process:30", "plugin-info " + plugin + " --sing 'k a'",
       stopped + name + ": 応答がないため終了させました]"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(test::RunCommand(Velmorant(user, c.environment) + " " + c.args + " 2>&1", &out), 1) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.environment << " " << c.args << "\n" << out;
  }
}

// `sing` with a singer that crashes half-way: the reason, no WAV file, exit 1.
TEST(PluginCommands, ASingerThatStopsHalfWayWritesNoFile) {
  if (!fs::exists(test::BinaryPath("cli/velmorant-tools"))) GTEST_SKIP() << "velmorant-tools is not built";
  test::TempFolder work, user, plugins;
  fs::copy_file(TEST_PLUGIN_PATH, plugins.File("velmorant-singer.so"));
  const std::string wav = work.File("out.wav");
  std::string out;
  EXPECT_EQ(test::RunCommand(Velmorant(user, "VMP_TEST_PLUGIN_FAULT=abort@process:100") + " --plugin-folder " +
                                 plugins.Path() + " sing " + test::SourcePath("data/Library/sakura.mwd") + " -o " +
                                 wav + " --voice-only --quiet 2>&1",
                             &out),
            1)
      << out;
  EXPECT_NE(out.find("歌声プラグインが停止しました。 [velmorant-singer.so: 異常終了しました (SIGABRT)]"), std::string::npos)
      << out;
  EXPECT_NE(out.find("was not written"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(wav));
}

}  // namespace
}  // namespace vmp
