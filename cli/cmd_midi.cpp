// velmorant midi dump FILE.mid [--json]: the header, the tracks and every event with its
// absolute tick, as the file stands (raw form, nothing added).
// velmorant midi convert IN.mid OUT.mid [--format 0|1] [--division N]: reads the file into
// a format-0 or format-1 song (merging or splitting by channel as needed), optionally
// changes the resolution, and writes it.
#include <cstdio>
#include <memory>
#include <string>

#include "common/services.h"
#include "cli/commands.h"
#include "midi/midi_file.h"
#include "midi/track_transforms.h"

namespace vmp::cli {
namespace {

std::string Hex(std::span<const uint8_t> bytes) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// One event as JSON fields (without braces) or as a line of text.
std::string EventFields(const CMidiEvent& e, bool json) {
  char buf[96];
  auto field = [&](const char* name, long value) {
    std::snprintf(buf, sizeof buf, json ? ",\"%s\":%ld" : " %s=%ld", name, value);
    return std::string(buf);
  };
  auto kind = [&](const char* name) {
    return json ? std::string("\"kind\":\"") + name + "\"" : std::string(name);
  };
  auto bytes = [&](std::span<const uint8_t> data) {
    return json ? ",\"data\":\"" + Hex(data) + "\"" : " [" + Hex(data) + "]";
  };
  const long ch = e.channel;
  switch (e.kind) {
    case EventKind::NoteOn:
      return kind("note_on") + field("channel", ch) + field("note", e.data1) +
             field("velocity", e.velocity);
    case EventKind::NoteOff:
      return kind("note_off") + field("channel", ch) + field("note", e.data1) +
             field("velocity", e.velocity);
    case EventKind::NoteWithDuration:
      return kind("note") + field("channel", ch) + field("note", e.data1) +
             field("velocity", e.velocity) + field("duration", e.duration);
    case EventKind::PolyPressure:
      return kind("polytouch") + field("channel", ch) + field("note", e.data1) +
             field("value", e.value);
    case EventKind::ControlChange:
      return kind("control_change") + field("channel", ch) + field("control", e.subtype) +
             field("value", e.value);
    case EventKind::ProgramChange:
      return kind("program_change") + field("channel", ch) + field("program", e.value);
    case EventKind::ChannelPressure:
      return kind("aftertouch") + field("channel", ch) + field("value", e.value);
    case EventKind::PitchBend:
      return kind("pitchwheel") + field("channel", ch) + field("bend", e.PitchBend());
    case EventKind::SysEx:
      return kind("sysex") + field("code", e.subtype) + bytes(e.Payload());
    case EventKind::SysExEscape:
      return kind("escape") + bytes(e.Payload());
    case EventKind::Meta:
      if (e.subtype == meta::kTempo) {
        return kind("meta") + field("type", e.subtype) + field("tempo", e.value);
      }
      return kind("meta") + field("type", e.subtype) + bytes(e.Payload());
    default:
      return kind("dropped");
  }
}

int Dump(const std::string& path, bool json) {
  std::vector<uint8_t> head;
  if (!ReadWholeFile(path, head)) {
    std::fprintf(stderr, "velmorant: cannot read %s\n", path.c_str());
    return kExitFailure;
  }
  // The format field, behind a Mac binary header when there is one.
  size_t at = head.size() >= 4 && std::string(head.begin(), head.begin() + 4) != "MThd" ? 128 : 0;
  const int format = head.size() >= at + 10 ? (head[at + 8] << 8) | head[at + 9] : -1;
  const int capacity = FileCapacityFor(static_cast<int64_t>(head.size()));

  std::unique_ptr<CMidiFile0> file0;
  std::unique_ptr<CMidiFile1> file1;
  std::vector<const CMidiTrack*> tracks;
  int division = 0;
  bool complete;
  if (format == 1) {
    file1 = std::make_unique<CMidiFile1>(division, capacity);
    complete = file1->LoadRaw(path);
    for (int i = 0; i < file1->TrackCount(); ++i) tracks.push_back(file1->Track(i));
    division = file1->Division();
  } else {
    file0 = std::make_unique<CMidiFile0>(capacity);
    complete = file0->LoadRaw(path);
    if (file0->Track()) tracks.push_back(file0->Track());
    division = file0->Division();
  }
  if (tracks.empty() && !complete) return kExitFailure;

  if (json) {
    std::printf("{\"format\":%d,\"division\":%d,\"complete\":%s,\"tracks\":[", format, division,
                complete ? "true" : "false");
  } else {
    std::printf("format %d, %zu track(s), division %d%s\n", format, tracks.size(), division,
                complete ? "" : " (incomplete)");
  }
  for (size_t t = 0; t < tracks.size(); ++t) {
    const CMidiTrack& track = *tracks[t];
    if (json) {
      std::printf("%s{\"events\":[", t ? "," : "");
    } else {
      std::printf("track %zu: %d event(s)\n", t, track.EventCount());
    }
    int64_t tick = 0;
    for (int i = 0; i < track.EventCount(); ++i) {
      const CMidiEvent& e = *track.EventAt(i);
      tick += e.delta;
      if (json) {
        std::printf("%s{\"tick\":%lld,\"delta\":%d,%s}", i ? "," : "", static_cast<long long>(tick),
                    e.delta, EventFields(e, true).c_str());
      } else {
        std::printf("  %8lld %6d %s\n", static_cast<long long>(tick), e.delta,
                    EventFields(e, false).c_str());
      }
    }
    if (json) std::printf("]}");
  }
  if (json) std::printf("]}\n");
  return complete ? kExitOk : kExitFailure;
}

int Convert(const std::string& in, const std::string& out, int format, int division) {
  if (!CanOpen(in)) {
    std::fprintf(stderr, "velmorant: cannot read %s\n", in.c_str());
    return kExitFailure;
  }
  const int capacity = FileCapacityFor(FileSize(in));
  if (format < 0) {
    // Keep the input's format.
    std::vector<uint8_t> bytes;
    ReadWholeFile(in, bytes);
    size_t at = bytes.size() >= 4 && std::string(bytes.begin(), bytes.begin() + 4) != "MThd" ? 128 : 0;
    format = bytes.size() >= at + 10 && bytes[at + 9] == 0 && bytes[at + 8] == 0 ? 0 : 1;
  }
  if (format == 1) {
    CMidiFile1 song(in, capacity);
    if (song.TrackCount() == 0) {
      std::fprintf(stderr, "velmorant: no tracks could be read from %s\n", in.c_str());
      return kExitFailure;
    }
    if (division > 0) {
      for (int i = 0; i < song.TrackCount(); ++i) {
        ChangeResolution(*song.Track(i), song.Division(), division, 0);
      }
      song.division = division;
    }
    return song.Save(out) ? kExitOk : kExitFailure;
  }
  CMidiFile0 song(in, capacity);
  if (!song.Track() || song.Track()->EventCount() == 0) {
    std::fprintf(stderr, "velmorant: no events could be read from %s\n", in.c_str());
    return kExitFailure;
  }
  if (division > 0) song.ChangeResolution(division);
  song.ToRawForm();
  const bool built = song.BuildImage(false);
  if (song.State() != FileState::Image) return kExitFailure;
  return song.Save(out) && built ? kExitOk : kExitFailure;
}

}  // namespace

int RunMidi(const Args& arguments) {
  Args args = arguments;
  if (args.empty()) return UsageError("midi: expected 'dump' or 'convert'");
  const std::string action = args.front();
  args.erase(args.begin());
  if (action == "dump") {
    const bool json = TakeFlag(args, "--json");
    if (args.size() != 1) return UsageError("midi dump: give one MIDI file");
    return Dump(args[0], json);
  }
  if (action == "convert") {
    std::string formatText, divisionText;
    int format = -1, division = 0;
    if (TakeOption(args, "--format", formatText)) {
      if (formatText != "0" && formatText != "1") return UsageError("--format must be 0 or 1");
      format = formatText[0] - '0';
    }
    if (TakeOption(args, "--division", divisionText)) {
      char* end = nullptr;
      const long n = std::strtol(divisionText.c_str(), &end, 10);
      if (!end || *end || n < 1 || n > 0x7FFF) return UsageError("--division must be 1..32767");
      division = static_cast<int>(n);
    }
    if (args.size() != 2) {
      return UsageError("midi convert: give IN.mid and OUT.mid");
    }
    return Convert(args[0], args[1], format, division);
  }
  return UsageError("midi: unknown action " + action);
}

}  // namespace vmp::cli
