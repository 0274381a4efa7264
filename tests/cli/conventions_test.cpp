// velmorant as a user runs it: every command answers --help on stdout with exit 0, usage
// errors exit 2 with the command's usage on stderr, failures exit 1; --version; the progress
// bar shows on a terminal only; a rendered arrangement measures -16 LUFS with true peaks at
// most -1 dBTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if VMP_TEST_EBUR128
#include <ebur128.h>
#endif

#include "tests/playback/wav_reader.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    velmorant_ = test::BinaryPath("cli/velmorant");
    if (!std::ifstream(velmorant_)) GTEST_SKIP() << "velmorant is not built";
  }

  std::string Command(const std::string& arguments) const {
    return velmorant_ + " --program-folder " + test::SourcePath("data") + " " + arguments;
  }

  Outcome Run(const std::string& arguments) const {
    Outcome o;
    const std::string out = folder_.File("stdout.txt");
    const std::string err = folder_.File("stderr.txt");
    o.status = test::RunCommand(Command(arguments) + " >" + out + " 2>" + err + " </dev/null");
    o.out = ReadText(out);
    o.err = ReadText(err);
    return o;
  }

  // The names `velmorant help` lists, so that a command added later is checked too.
  std::vector<std::string> CommandNames() const {
    std::vector<std::string> names;
    std::istringstream lines(Run("help").out);
    for (std::string line; std::getline(lines, line);) {
      const std::string prefix = "  velmorant ";
      if (line.rfind(prefix, 0) != 0) continue;
      const std::string rest = line.substr(prefix.size());
      names.push_back(rest.substr(0, rest.find(' ')));
    }
    return names;
  }

  std::string velmorant_;
  test::TempFolder folder_;
};

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST_F(Cli, EveryCommandPrintsItsUsageOnStdoutForHelp) {
  const std::vector<std::string> names = CommandNames();
  ASSERT_GE(names.size(), 8u);
  for (const std::string& name : names) {
    for (const char* flag : {"--help", "-h"}) {
      SCOPED_TRACE(name + " " + flag);
      const Outcome o = Run(name + " " + flag);
      EXPECT_EQ(o.status, 0);
      EXPECT_TRUE(StartsWith(o.out, "usage: velmorant " + name)) << o.out;
      EXPECT_EQ(o.err, "");
    }
    // `help NAME` prints the same.
    EXPECT_EQ(Run("help " + name).out, Run(name + " --help").out);
  }
}

TEST_F(Cli, ExitCodesAndStreamsFollowTheConventions) {
  const std::string wav = folder_.File("x.wav");
  const std::string notMidi = folder_.Write("notes.mid", {'h', 'e', 'l', 'l', 'o'});
  struct Case {
    std::string arguments;
    int status;
    std::string out;  // stdout starts with this ("" = stdout empty)
    std::string err;  // stderr contains this ("" = stderr empty)
  };
  const Case cases[] = {
      {"--version", 0, "velmorant " VMP_VERSION "\n", ""},
      {"--help", 0, "usage: velmorant [--program-folder DIR] [--voice-folder DIR] [--plugin-folder DIR] COMMAND", ""},
      {"help", 0, "usage: velmorant [--program-folder DIR] [--voice-folder DIR] [--plugin-folder DIR] COMMAND", ""},
      {"", 2, "", "usage: velmorant [--program-folder DIR] [--voice-folder DIR] [--plugin-folder DIR] COMMAND"},
      {"frobnicate", 2, "", "velmorant: unknown command: frobnicate"},
      {"help frobnicate", 2, "", "velmorant: unknown command: frobnicate"},
      // A usage error names the fault, then shows the command's usage.
      {"render", 2, "", "-o OUT.wav is required\nusage: velmorant render "},
      {"render " + notMidi, 2, "", "usage: velmorant render "},
      {"render a.mid b.mid -o " + wav, 2, "", "give one MIDI file\nusage: velmorant render "},
      {"render a.mid -o " + wav + " --loudness loud", 2, "", "--loudness takes off or a target"},
      {"render a.mid -o " + wav + " --loudness -2", 2, "", "--loudness takes off or a target"},
      {"render a.mid -o " + wav + " --loudness", 2, "", "usage: velmorant render "},
      {"info", 2, "", "usage: velmorant info "},
      // A command that understood its arguments but failed exits 1, without the usage.
      {"render " + notMidi + " -o " + wav, 1, "", "velmorant: render: not a Standard MIDI File"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome o = Run(c.arguments);
    EXPECT_EQ(o.status, c.status);
    if (c.out.empty()) {
      EXPECT_EQ(o.out, "");
    } else {
      EXPECT_TRUE(StartsWith(o.out, c.out)) << o.out;
    }
    if (c.err.empty()) {
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
    if (c.status == 1) {
      EXPECT_EQ(o.err.find("usage:"), std::string::npos) << o.err;
    }
  }
}

// The first bars of ふるさと, arranged and rendered.
constexpr const char* kShortSong = "data/Library/furusato.mwd --from 1 --to 6 --seed 3";

TEST_F(Cli, TheProgressBarShowsOnATerminalOnly) {
  if (test::RunCommand("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
  const std::string render = "render " + test::SourcePath(kShortSong) + " -o " + folder_.File("p.wav");
  // script(1) gives the command a terminal and copies what it shows to its own stdout.
  auto onTerminal = [&](const std::string& extra) {
    std::string shown;
    EXPECT_EQ(test::RunCommand("script -qec '" + Command(render + extra) + " >/dev/null' /dev/null",
                               &shown),
              0);
    return shown;
  };
  const std::string shown = onTerminal("");
  EXPECT_NE(shown.find("render ["), std::string::npos) << shown;
  EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
  EXPECT_EQ(onTerminal(" --quiet").find("render ["), std::string::npos);
  // Not a terminal: nothing of the bar in the log.
  const Outcome logged = Run(render);
  EXPECT_EQ(logged.status, 0);
  EXPECT_EQ(logged.err.find('\r'), std::string::npos) << logged.err;
  EXPECT_EQ(logged.err.find("render ["), std::string::npos) << logged.err;
}

// `play --karaoke`: the words as two lines. To a pipe each line is written once as it comes
// on screen (the title first); on a terminal the sung part is highlighted, bold yellow, or
// underlined when NO_COLOR asks for no colours.
TEST_F(Cli, PlayShowsTheKaraokeLines) {
  const std::string play = "play " + test::SourcePath("data/Library/furusato.mwd") +
                           " --karaoke --port capture --tempo 240 --seed 3 --to ";
  const Outcome piped = Run(play + "5");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out.find('\033'), std::string::npos) << piped.out;
  EXPECT_EQ(piped.out, "ふるさと\n作曲 : 文部省唱歌  作詞 : 文部省唱歌\nうさぎおいしかのやま\nこぶな\n");
  const Outcome wrong = Run("play " + test::SourcePath("data/Library/furusato.mwd") + ".mid --karaoke");
  EXPECT_NE(wrong.status, 0);

  if (test::RunCommand("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
  auto onTerminal = [&](const std::string& environment) {
    std::string shown;
    EXPECT_EQ(test::RunCommand(environment + " script -qec '" + Command(play + "2") + "' /dev/null", &shown), 0);
    return shown;
  };
  const std::string coloured = onTerminal("");
  EXPECT_NE(coloured.find("\033[1;33mう"), std::string::npos) << coloured;
  const std::string plain = onTerminal("NO_COLOR=1");
  EXPECT_EQ(plain.find("\033[1;33m"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\033[4mう"), std::string::npos) << plain;
}

#if VMP_TEST_EBUR128

struct Measured {
  double lufs = 0;
  double truePeakDb = 0;
};

Measured MeasureWav(const std::string& path) {
  const test::WavContent wav = test::ReadWav(path);
  EXPECT_TRUE(wav.valid);
  Measured m;
  ebur128_state* meter = ebur128_init(static_cast<unsigned>(wav.channels),
                                      static_cast<unsigned long>(wav.sampleRate),
                                      EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_short(meter, wav.samples.data(), wav.Frames());
  ebur128_loudness_global(meter, &m.lufs);
  double peak = 0;
  for (int c = 0; c < wav.channels; ++c) {
    double p = 0;
    ebur128_true_peak(meter, static_cast<unsigned>(c), &p);
    peak = std::max(peak, p);
  }
  m.truePeakDb = 20 * std::log10(peak);
  ebur128_destroy(&meter);
  return m;
}

TEST_F(Cli, ARenderedArrangementMeetsItsLoudnessTarget) {
  struct Case {
    std::string option;
    double lufs;
  };
  const Case cases[] = {{"", -16.0}, {" --loudness -23", -23.0}, {" --loudness=-9", -9.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string wav = folder_.File("loud.wav");
    const Outcome o = Run("render " + test::SourcePath(kShortSong) + " -o " + wav + c.option);
    ASSERT_EQ(o.status, 0) << o.err;
    const Measured m = MeasureWav(wav);
    EXPECT_NEAR(m.lufs, c.lufs, 1.0);
    EXPECT_LE(m.truePeakDb, -1.0);
    EXPECT_NE(o.out.find("loudness"), std::string::npos) << o.out;
  }
  // off: the synthesizer's own level, which the default render started from.
  const Outcome normal = Run("render " + test::SourcePath(kShortSong) + " -o " + folder_.File("n.wav"));
  const Outcome raw = Run("render " + test::SourcePath(kShortSong) + " -o " + folder_.File("r.wav") +
                          " --loudness off");
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.out.find("loudness"), std::string::npos) << raw.out;
  const size_t was = normal.out.find("(was ");
  ASSERT_NE(was, std::string::npos) << normal.out;
  EXPECT_NEAR(MeasureWav(folder_.File("r.wav")).lufs, std::stod(normal.out.substr(was + 5)), 0.1);
}

#endif

// The style listing in its forms agrees line for line: each JSON entry written as a text
// line (slot left-aligned in two places, "-" for a part that does not play) is the text
// listing's line, each genre's listing is that genre's block of the whole listing, and a
// shown style starts with its listing line.
TEST_F(Cli, StyleListingsAgreeInEveryForm) {
  const std::string script = R"(import json, subprocess, sys
def run(args):
    return subprocess.run(sys.argv[1] + ' ' + args, shell=True, capture_output=True,
                          text=True, check=True).stdout
text = run('styles')
entries = json.loads(run('styles --json'))
def line(e):
    programs = '/'.join('-' if e['programs'][c] == 256 else str(e['programs'][c])
                        for c in ('1', '2', '3', '4', '5', '7', '9', '15'))
    return (f"  {e['genre']}.{str(e['slot']).ljust(2)}  {e['nameJa']} ({e['nameEn']})  "
            f"{e['bpm']} BPM  {e['meter']}  mode {e['mode']}  {programs}  types "
            f"{e['patternTypeCh3']}/{e['patternTypeCh7']}/{e['bassPatternType']}  "
            f"drums {e['drumPatternType']}  {e['targetBars']} bars")
lines = [l for l in text.split('\n') if l.startswith('  ')]
wrong = [(a, line(e)) for a, e in zip(lines, entries) if a != line(e)]
if len(lines) != len(entries) or len(lines) < 100 or wrong:
    print('listings differ:', len(lines), len(entries), wrong[:2])
blocks = text.split('\n\n')
for g, block in enumerate(blocks):
    if not block.startswith(f'genre {g} ') or run(f'styles --genre {g}') != block.rstrip('\n') + '\n':
        print('genre', g, 'differs')
shown = run('styles --show 5.9').split('\n')[0]
if '  ' + shown not in lines:
    print('5.9 shown as', shown)
print('ok', len(blocks))
)";
  const std::string path = folder_.File("check_styles.py");
  folder_.Write("check_styles.py", std::vector<uint8_t>(script.begin(), script.end()));
  std::string out;
  ASSERT_EQ(test::RunCommand(std::string(test::kSystemPython) + " " + path + " '" + Command("") + "'", &out), 0);
  EXPECT_EQ(out, "ok 9\n");
}

}  // namespace
}  // namespace vmp
