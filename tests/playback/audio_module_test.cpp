// The audio module: where it is looked for, that it loads, and that only the commands that
// play, render or list ports load it with the synthesizer's libraries.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "playback/detail/audio_module.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

TEST(AudioModule, IsLookedForBesideTheProgramAndInTheBuildOnlyForItsOwnPrograms) {
  struct Case {
    const char* executable;
    const char* buildTree;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"/usr/bin/velmorant", "/src/build", {"/usr/bin/../lib/velmorant"}},
      {"/src/build/cli/velmorant",
       "/src/build",
       {"/src/build/cli/../lib/velmorant", "/src/build/lib/velmorant"}},
      // A neighbour whose name starts like the build tree is not inside it.
      {"/src/build-other/velmorant", "/src/build", {"/src/build-other/../lib/velmorant"}},
      {"/src/build/tests/t", "", {"/src/build/tests/../lib/velmorant"}},
      {"", "/src/build", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::AudioModuleFolders(c.executable, "/src/build/lib/velmorant", c.buildTree),
              c.folders)
        << c.executable;
  }
}

#if VMP_HAVE_FLUIDSYNTH
TEST(AudioModule, LoadsFromTheBuildTreeWithItsBackends) {
  std::string error;
  const detail::AudioModuleTable* module = detail::AudioModule(&error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_NE(module->openFluidPort, nullptr);
  EXPECT_NE(module->renderMidiToWav, nullptr);
}

// The dynamic loader's trace of a command names every library it loads.
std::string LoadedLibraries(const std::string& velmorant, const std::string& arguments) {
  test::TempFolder folder;
  const std::string trace = folder.File("trace");
  test::RunCommand("LD_DEBUG=files LD_DEBUG_OUTPUT=" + trace + " " + velmorant + " " +
                   arguments + " >/dev/null 2>&1");
  // The loader appends the process id to the file name.
  std::string out;
  test::RunCommand("cat " + trace + ".*", &out);
  return out;
}

TEST(AudioModule, OnlyCommandsThatPlayRenderOrListPortsLoadTheSynthesizer) {
  const std::string velmorant = test::BinaryPath("cli/velmorant");
  if (!std::ifstream(velmorant)) GTEST_SKIP() << "velmorant is not built";
  const std::string song = test::SourcePath("data/Library/sakura.mwd");
  test::TempFolder out;
  for (const std::string& arguments :
       {std::string("styles"), "info " + song, "arrange " + song + " -o " + out.File("a.mid") + " --seed 1"}) {
    // A static velmorant loads nothing at all, and the loader writes no trace.
    const std::string trace = LoadedLibraries(velmorant, arguments);
    EXPECT_EQ(trace.find("libfluidsynth"), std::string::npos) << arguments;
    EXPECT_EQ(trace.find(detail::kAudioModuleFile), std::string::npos) << arguments;
  }
  // `ports` is carried out by velmorant-tools, which loads the module: the trace works.
  const std::string trace = LoadedLibraries(velmorant, "ports");
  EXPECT_NE(trace.find(detail::kAudioModuleFile), std::string::npos);
  EXPECT_NE(trace.find("libfluidsynth"), std::string::npos);
}
#endif

}  // namespace
}  // namespace vmp
