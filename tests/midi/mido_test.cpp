// Cross-checks against an independent implementation: Python's mido (Debian python3-mido)
// generates files and reads ours; both views are compared as one line per event.
// Real files made by another program come from the Debian package "mma" (its examples).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "midi/midi_file.h"
#include "platform/message_sink.h"
#include "tests/midi/track_fixtures.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

using test::Texts;

const std::string kMasterVolumeLine = "sysex 7F 7F 04 01 00 7F";

std::string Tool() {
  return std::string(test::kSystemPython) + " " + test::SourcePath("tests/midi/mido_tool.py");
}

bool MidoAvailable() {
  return test::RunCommand(std::string(test::kSystemPython) + " -c 'import mido' 2>/dev/null") == 0;
}

Texts Lines(const std::string& text) {
  Texts out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// mido's view of files, by path: a header line, then "track tick description" (or, merged,
// "tick description" sorted, without End of Track). One interpreter run for all of them.
std::map<std::string, Texts> MidoEvents(const std::vector<std::string>& paths, bool merged = false,
                                        bool noZeroNotes = false) {
  std::string command = Tool() + " events";
  if (merged) command += " --merged";
  if (noZeroNotes) command += " --no-zero-notes";
  for (const std::string& p : paths) command += " '" + p + "'";
  std::string out;
  EXPECT_EQ(test::RunCommand(command, &out), 0) << command;
  std::map<std::string, Texts> result;
  Texts* current = paths.size() == 1 ? &result[paths[0]] : nullptr;
  for (const std::string& line : Lines(out)) {
    if (paths.size() > 1 && line.rfind("== ", 0) == 0) {
      current = &result[line.substr(3)];
    } else if (current) {
      current->push_back(line);
    }
  }
  return result;
}

std::string HexText(std::span<const uint8_t> bytes) {
  std::string s = test::Hex(bytes);
  return s.empty() ? s : " " + s;
}

// The same description as the helper gives, from one of our events; empty for events the
// reader marked dropped.
std::string Description(const CMidiEvent& e) {
  const int ch = e.channel;
  switch (e.kind) {
    case EventKind::NoteOn:
      return "note_on " + std::to_string(ch) + " " + std::to_string(e.data1) + " " +
             std::to_string(e.velocity);
    case EventKind::NoteOff:
      return "note_off " + std::to_string(ch) + " " + std::to_string(e.data1);
    case EventKind::NoteWithDuration:
      return "note " + std::to_string(ch) + " " + std::to_string(e.data1) + " " +
             std::to_string(e.velocity) + " len " + std::to_string(e.duration);
    case EventKind::PolyPressure:
      return "polytouch " + std::to_string(ch) + " " + std::to_string(e.data1) + " " +
             std::to_string(e.value);
    case EventKind::ControlChange:
      return "control_change " + std::to_string(ch) + " " + std::to_string(e.subtype) + " " +
             std::to_string(e.value);
    case EventKind::ProgramChange:
      return "program_change " + std::to_string(ch) + " " + std::to_string(e.value);
    case EventKind::ChannelPressure:
      return "aftertouch " + std::to_string(ch) + " " + std::to_string(e.value);
    case EventKind::PitchBend:
      return "pitchwheel " + std::to_string(ch) + " " + std::to_string(e.PitchBend());
    case EventKind::SysEx: {
      // F0, the count as a variable-length quantity, the data, F7.
      std::span<const uint8_t> p = e.Payload();
      size_t pos = 1;
      while (pos < p.size() && (p[pos] & 0x80)) ++pos;
      ++pos;
      if (p.size() < pos + 1) return "sysex ?";
      return "sysex" + HexText(p.subspan(pos, p.size() - pos - 1));
    }
    case EventKind::Meta: {
      char head[16];
      std::snprintf(head, sizeof head, "meta %02X", e.subtype);
      if (e.subtype == meta::kEndOfTrack) return head;
      if (e.subtype == meta::kTempo) {
        const uint8_t t[3] = {uint8_t(e.value >> 16), uint8_t(e.value >> 8), uint8_t(e.value)};
        return head + HexText(t);
      }
      return head + HexText(e.Payload());
    }
    default:
      return "";
  }
}

// Our reader's view of a file, as it stands (raw form).
Texts OurEvents(const std::string& path) {
  const std::vector<uint8_t> bytes = test::ReadBytes(path);
  const size_t at = bytes.size() > 4 && bytes[0] != 'M' ? 128 : 0;
  const int format = bytes.size() > at + 9 ? bytes[at + 9] : -1;
  const int capacity = FileCapacityFor(static_cast<int64_t>(bytes.size()));
  std::vector<const CMidiTrack*> tracks;
  CMidiFile0 file0(capacity);
  CMidiFile1 file1(96, capacity);
  int division;
  if (format == 1) {
    file1.LoadRaw(path);
    for (int i = 0; i < file1.TrackCount(); ++i) tracks.push_back(file1.Track(i));
    division = file1.Division();
  } else {
    file0.LoadRaw(path);
    tracks.push_back(file0.Track());
    division = file0.Division();
  }
  Texts out{"format " + std::to_string(format) + " division " + std::to_string(division) +
            " tracks " + std::to_string(tracks.size())};
  for (size_t t = 0; t < tracks.size(); ++t) {
    int64_t tick = 0;
    for (int i = 0; i < tracks[t]->EventCount(); ++i) {
      const CMidiEvent& e = *tracks[t]->EventAt(i);
      tick += e.delta;
      const std::string d = Description(e);
      if (!d.empty()) out.push_back(std::to_string(t) + " " + std::to_string(tick) + " " + d);
    }
  }
  return out;
}

// Writes the file through the library as format 0 or 1 (-1: the format it has).
bool Rewrite(const std::string& in, const std::string& out, int format) {
  const std::vector<uint8_t> bytes = test::ReadBytes(in);
  if (format < 0) format = bytes.size() > 9 ? bytes[9] : 1;
  const int capacity = FileCapacityFor(static_cast<int64_t>(bytes.size()));
  if (format == 1) return CMidiFile1(in, capacity).Save(out);
  CMidiFile0 song(in, capacity);
  song.ToRawForm();
  return song.BuildImage(false) && song.Save(out);
}

// Drops the header line and, when `reference` has none, the master volume the reader adds.
Texts Body(Texts lines, const Texts& reference) {
  lines.erase(lines.begin());
  bool referenceHas = false;
  for (const std::string& l : reference) referenceHas |= l.find(kMasterVolumeLine) != std::string::npos;
  if (!referenceHas) {
    std::erase_if(lines, [](const std::string& l) { return l.find(kMasterVolumeLine) != std::string::npos; });
  }
  return lines;
}

class MidoFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MidoAvailable()) GTEST_SKIP() << "python3-mido is not installed";
    std::string out;
    ASSERT_EQ(test::RunCommand(Tool() + " generate '" + folder.Path() + "'", &out), 0);
    names = Lines(out);
    ASSERT_GE(names.size(), 6u);
  }
  test::TempFolder folder;
  Texts names;
};

TEST_F(MidoFiles, OurReaderYieldsTheEventsMidoReadsAtTheSameTicks) {
  ScopedRecordingSink sink;  // the 363-byte sysex warns; the events are compared
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(folder.File(name));
  std::map<std::string, Texts> mido = MidoEvents(paths);
  for (const std::string& path : paths) EXPECT_EQ(OurEvents(path), mido[path]) << path;
}

TEST_F(MidoFiles, MidoReadsEveryFileWeWriteWithTheSameEvents) {
  ScopedRecordingSink sink;
  struct Written {
    std::string original, out;
  };
  std::vector<Written> written;
  std::vector<std::string> all;
  for (const std::string& name : names) {
    const std::string path = folder.File(name);
    all.push_back(path);
    for (int format : {-1, 0, 1}) {
      const std::string out = folder.File("out-" + std::to_string(format) + "-" + name);
      ASSERT_TRUE(Rewrite(path, out, format)) << name << " as format " << format;
      written.push_back({path, out});
      all.push_back(out);
    }
  }
  std::map<std::string, Texts> merged = MidoEvents(all, true);
  std::map<std::string, Texts> exact = MidoEvents(all);
  for (const Written& w : written) {
    const Texts& original = merged[w.original];
    EXPECT_EQ(Body(merged[w.out], original), Body(original, original)) << w.out;
    // And what we read back from our own file is what mido reads from it.
    EXPECT_EQ(OurEvents(w.out), exact[w.out]) << w.out;
  }
}

// The command line converts and dumps; mido agrees with the dump's figures.
TEST_F(MidoFiles, TheCommandLineConvertsAndDumps) {
  const std::string velmorant = test::BinaryPath("cli/velmorant");
  if (!std::filesystem::exists(velmorant)) GTEST_SKIP() << "velmorant is not built";
  const std::string in = folder.File("every_channel.mid");
  const std::string out = folder.File("cli-out.mid");
  EXPECT_EQ(test::RunCommand(velmorant + " midi convert '" + in + "' '" + out +
                             "' --format 0 --division 96 2>/dev/null"),
            0);
  const std::string summary =
      std::string(test::kSystemPython) +
      " -c 'import json,sys; d=json.load(sys.stdin); "
      "print(d[\"format\"], d[\"division\"], sum(len(t[\"events\"]) for t in d[\"tracks\"]))'";
  std::string ours;
  EXPECT_EQ(test::RunCommand(velmorant + " midi dump --json '" + out + "' | " + summary, &ours), 0);
  std::string theirs;
  EXPECT_EQ(test::RunCommand(std::string(test::kSystemPython) +
                                 " -c 'import mido,sys; m=mido.MidiFile(sys.argv[1]); "
                                 "print(m.type, m.ticks_per_beat, sum(len(t) for t in m.tracks))' '" +
                                 out + "'",
                             &theirs),
            0);
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(ours.substr(0, 5), "0 96 ");
  // Bad use and bad input fail with a status, not a crash.
  EXPECT_EQ(test::RunCommand(velmorant + " midi convert '" + in + "' 2>/dev/null"), 2);
  EXPECT_EQ(test::RunCommand(velmorant + " midi convert '" + in + "' x.mid --division 0 2>/dev/null"), 2);
  const std::string text = folder.File("text.mid");
  test::WriteBytes(text, {'n', 'o', 't', ' ', 'm', 'i', 'd', 'i'});
  std::string message;
  EXPECT_EQ(test::RunCommand(velmorant + " midi convert '" + text + "' '" + out + "' 2>&1", &message), 1);
  EXPECT_NE(message.find("M1DT03000004"), std::string::npos) << message;
  EXPECT_EQ(test::RunCommand(velmorant + " midi dump '" + text + "' 2>/dev/null"), 1);
}

// Example songs of the Debian package "mma" (Musical MIDI Accompaniment), written by that
// program's own MIDI writer.
const char* const kMmaFiles[] = {
    "/usr/share/doc/mma/examples/simple/bill-bailey.mid",
    "/usr/share/doc/mma/examples/aria/when-or-where.mid",
    "/usr/share/doc/mma/examples/triggers/hits.mid",
    "/usr/share/doc/mma/examples/tutorial/deep-river.mid",
    "/usr/share/doc/mma/examples/lyrics/twinkle2.mid",
    "/usr/share/doc/mma/examples/midi-inc/drum.mid",
};

TEST(DebianMidiFiles, AreReadLikeMidoAndRoundTripWithoutChange) {
  if (!MidoAvailable()) GTEST_SKIP() << "python3-mido is not installed";
  test::TempFolder folder;
  std::vector<std::string> paths, outs;
  for (const char* path : kMmaFiles) {
    if (std::filesystem::exists(path)) paths.push_back(path);
  }
  if (paths.empty()) GTEST_SKIP() << "the Debian package mma is not installed";
  std::map<std::string, Texts> mido = MidoEvents(paths);
  // mido sees the same events in our files, but for notes that end where they start.
  std::map<std::string, Texts> originals = MidoEvents(paths, true, true);
  for (const std::string& path : paths) {
    ScopedRecordingSink sink;
    EXPECT_EQ(OurEvents(path), mido[path]) << path;

    // read -> write -> read gives the same song.
    const int capacity = FileCapacityFor(static_cast<int64_t>(std::filesystem::file_size(path)));
    CMidiFile1 first(path, capacity);
    ASSERT_GT(first.TrackCount(), 0) << path;
    auto describe = [](const CMidiTrack& track) {
      Texts lines;
      for (int i = 0; i < track.EventCount(); ++i) {
        const CMidiEvent& e = *track.EventAt(i);
        lines.push_back(std::to_string(e.delta) + " " + Description(e));
      }
      return lines;
    };
    std::vector<Texts> before;
    for (int i = 0; i < first.TrackCount(); ++i) before.push_back(describe(*first.Track(i)));
    const std::string out = folder.File("roundtrip-" + std::to_string(outs.size()) + ".mid");
    outs.push_back(out);
    ASSERT_TRUE(first.Save(out)) << path;
    CMidiFile1 second(out, capacity);
    ASSERT_EQ(second.TrackCount(), first.TrackCount()) << path;
    for (int i = 0; i < second.TrackCount(); ++i) {
      EXPECT_EQ(describe(*second.Track(i)), before[size_t(i)]) << path << " track " << i;
    }
    EXPECT_TRUE(sink->Texts().empty()) << path;
  }
  std::map<std::string, Texts> written = MidoEvents(outs, true);
  for (size_t i = 0; i < outs.size(); ++i) {
    const Texts& original = originals[paths[i]];
    EXPECT_EQ(Body(written[outs[i]], original), Body(original, original)) << paths[i];
  }
}

}  // namespace
}  // namespace vmp
