// Reading a 200-measure MusicXML lead sheet (chords, lyrics, ties, triplets, repeats).
// Target: under 20 ms as a whole process (`velmorant convert`, start to exit). Beside it,
// the same file read in-process, and as the peer a whole process that only parses the XML
// with Python's standard library (/usr/bin/python3, xml.etree.ElementTree).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_sink.h"
#include "song/musicxml_reader.h"
#include "song/song_data.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Note(const char* step, int octave, int duration, const std::string& extra) {
  return "<note><pitch><step>" + std::string(step) + "</step><octave>" + std::to_string(octave) +
         "</octave></pitch><duration>" + std::to_string(duration) + "</duration><voice>1</voice>" +
         extra + "</note>";
}

std::string Lyric(const std::string& text, const char* syllabic) {
  return "<lyric number=\"1\"><syllabic>" + std::string(syllabic) + "</syllabic><text>" + text +
         "</text></lyric><lyric number=\"2\"><syllabic>single</syllabic><text>x</text></lyric>";
}

// 200 measures of 4/4 at 12 divisions: a chord per half bar, four kinds of bar (quarters,
// eighths, a triplet, a tie into the next bar), a repeat every 16 measures.
const fs::path& LeadSheet() {
  static const fs::path path = [] {
    const fs::path p = fs::temp_directory_path() / "vmp_bench_lead_sheet.musicxml";
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<score-partwise version=\"3.1\"><work>"
        "<work-title>Bench</work-title></work><identification><creator type=\"composer\">Anon"
        "</creator></identification><part-list><score-part id=\"P1\"><part-name>Melody</part-name>"
        "</score-part></part-list><part id=\"P1\">\n";
    const char* roots[] = {"C", "F", "G", "A", "D", "E"};
    const char* kinds[] = {"major", "dominant", "minor", "major-seventh", "minor-seventh"};
    const std::string triplet =
        "<time-modification><actual-notes>3</actual-notes><normal-notes>2</normal-notes></time-modification>";
    for (int m = 0; m < 200; ++m) {
      xml += "<measure number=\"" + std::to_string(m + 1) + "\">";
      if (m == 0) {
        xml += "<attributes><divisions>12</divisions><key><fifths>0</fifths><mode>major</mode></key>"
               "<time><beats>4</beats><beat-type>4</beat-type></time></attributes>"
               "<direction><direction-type><metronome><beat-unit>quarter</beat-unit>"
               "<per-minute>100</per-minute></metronome></direction-type></direction>";
      }
      if (m % 16 == 0) xml += "<barline location=\"left\"><repeat direction=\"forward\"/></barline>";
      for (int h = 0; h < 2; ++h) {
        xml += "<harmony><root><root-step>" + std::string(roots[(m * 2 + h) % 6]) +
               "</root-step></root><kind>" + kinds[(m + h) % 5] + "</kind></harmony>";
        switch ((m + h) % 4) {
          case 0:
            xml += Note("C", 5, 12, Lyric("la", "begin")) + Note("D", 5, 12, Lyric("li", "end"));
            break;
          case 1:
            xml += Note("E", 5, 6, Lyric("do", "single")) + Note("F", 5, 6, "") +
                   Note("G", 5, 6, Lyric("re", "single")) + Note("A", 5, 6, Lyric("mi", "single"));
            break;
          case 2:
            xml += Note("G", 4, 4, triplet + Lyric("ta", "single")) + Note("A", 4, 4, triplet) +
                   Note("B", 4, 4, triplet + Lyric("ti", "single")) + Note("C", 5, 12, Lyric("to", "single"));
            break;
          default:
            xml += "<note><rest/><duration>12</duration><voice>1</voice></note>" +
                   Note("E", 5, 12, "<tie type=\"start\"/>" + Lyric("so", "single"));
            break;
        }
      }
      if (m % 16 == 15 && m < 32) xml += "<barline location=\"right\"><repeat direction=\"backward\"/></barline>";
      xml += "</measure>\n";
    }
    xml += "</part></score-partwise>\n";
    std::ofstream(p, std::ios::binary) << xml;
    return p;
  }();
  return path;
}

// Runs a program to its end; false when it could not be started or failed.
bool RunProcess(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_ConvertWholeProcess(benchmark::State& state) {
  const std::string velmorant = std::string(VMP_BINARY_DIR) + "/cli/velmorant";
  const std::string out = (fs::temp_directory_path() / "vmp_bench_lead_sheet.mwd").string();
  for (auto _ : state) {
    if (!RunProcess({velmorant, "convert", LeadSheet().string(), "-o", out})) {
      state.SkipWithError("velmorant convert failed (is it built?)");
      break;
    }
  }
  fs::remove(out);
}
BENCHMARK(BM_ConvertWholeProcess)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PythonParseWholeProcess(benchmark::State& state) {
  for (auto _ : state) {
    if (!RunProcess({"/usr/bin/python3", "-c",
                     "import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])",
                     LeadSheet().string()})) {
      state.SkipWithError("python3 failed");
      break;
    }
  }
}
BENCHMARK(BM_PythonParseWholeProcess)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadInProcess(benchmark::State& state) {
  vmp::ScopedRecordingSink sink;
  auto song = std::make_unique<vmp::CSongData>();
  for (auto _ : state) {
    const vmp::MusicXmlReport report = vmp::ReadMusicXmlFile(LeadSheet().string(), *song);
    if (!report.read) state.SkipWithError(report.error.c_str());
    benchmark::DoNotOptimize(song->bars);
  }
}
BENCHMARK(BM_ReadInProcess)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
