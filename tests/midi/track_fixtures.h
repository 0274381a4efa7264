// Small helpers for track tests: chunk images from body bytes, and a one-line text per
// event so that a whole track can be compared with one expectation.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "midi/midi_track.h"

namespace vmp::test {

using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

// "MTrk", the body's length (big-endian) and the body.
inline Bytes Chunk(const Bytes& body, const char* tag = "MTrk") {
  const uint32_t n = static_cast<uint32_t>(body.size());
  const uint8_t header[8] = {uint8_t(tag[0]), uint8_t(tag[1]), uint8_t(tag[2]), uint8_t(tag[3]),
                             uint8_t(n >> 24),  uint8_t(n >> 16), uint8_t(n >> 8),  uint8_t(n)};
  Bytes out(8 + body.size());
  std::copy(header, header + 8, out.begin());
  std::copy(body.begin(), body.end(), out.begin() + 8);
  return out;
}

inline std::string Hex(std::span<const uint8_t> bytes) {
  std::string s;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, s.empty() ? "%02X" : " %02X", b);
    s += buf;
  }
  return s;
}

// "d<delta> <what>", e.g. "d0 on 0/60/100", "d96 off 0/60", "d0 note 0/60/100 len 96",
// "d0 cc 0/7=100", "d0 prog 0/5", "d0 meta 51 =500000", "d0 sysex F0 05 7E 7F 09 01 F7".
inline std::string Describe(const CMidiEvent& e) {
  char buf[160];
  const int ch = e.channel;
  switch (e.kind) {
    case EventKind::NoteOn:
      std::snprintf(buf, sizeof buf, "d%d on %d/%d/%d", e.delta, ch, e.data1, e.velocity);
      break;
    case EventKind::NoteOff:
      std::snprintf(buf, sizeof buf, "d%d off %d/%d", e.delta, ch, e.data1);
      break;
    case EventKind::NoteWithDuration:
      std::snprintf(buf, sizeof buf, "d%d note %d/%d/%d len %d", e.delta, ch, e.data1,
                    e.velocity, e.duration);
      break;
    case EventKind::ControlChange:
      std::snprintf(buf, sizeof buf, "d%d cc %d/%d=%d", e.delta, ch, e.subtype, e.value);
      break;
    case EventKind::ProgramChange:
      std::snprintf(buf, sizeof buf, "d%d prog %d/%d", e.delta, ch, e.value);
      break;
    case EventKind::ChannelPressure:
      std::snprintf(buf, sizeof buf, "d%d pressure %d/%d", e.delta, ch, e.value);
      break;
    case EventKind::PitchBend:
      std::snprintf(buf, sizeof buf, "d%d bend %d/%d", e.delta, ch, e.PitchBend());
      break;
    case EventKind::PolyPressure:
      std::snprintf(buf, sizeof buf, "d%d poly %s", e.delta, Hex(e.Payload()).c_str());
      break;
    case EventKind::SysEx:
    case EventKind::SysExEscape:
      std::snprintf(buf, sizeof buf, "d%d %s %s", e.delta,
                    e.kind == EventKind::SysEx ? "sysex" : "escape", Hex(e.Payload()).c_str());
      break;
    case EventKind::Meta:
      if (e.subtype == meta::kTempo || e.subtype == meta::kTimeSignature) {
        std::snprintf(buf, sizeof buf, "d%d meta %02X =%d", e.delta, e.subtype, e.value);
      } else {
        std::snprintf(buf, sizeof buf, "d%d meta %02X %s", e.delta, e.subtype,
                      Hex(e.Payload()).c_str());
      }
      break;
    default:
      std::snprintf(buf, sizeof buf, "d%d kind%02X", e.delta, static_cast<int>(e.kind));
      break;
  }
  return buf;
}

inline Texts Describe(const CMidiTrack& track) {
  Texts out;
  for (int i = 0; i < track.EventCount(); ++i) out.push_back(Describe(*track.EventAt(i)));
  return out;
}

inline Bytes ChunkBytes(const CMidiTrack& track) {
  auto used = track.UsedBytes();
  return Bytes(used.begin(), used.end());
}

// The body of the chunk the track writes (after the 8-byte header).
inline Bytes WrittenBody(CMidiTrack& track) {
  track.BuildChunk("MTrk");
  Bytes all = ChunkBytes(track);
  return all.size() >= 8 ? Bytes(all.begin() + 8, all.end()) : Bytes{};
}

inline CMidiEvent MetaEvent(int delta, uint8_t type, const std::string& text) {
  CMidiEvent e(delta);
  e.kind = EventKind::Meta;
  e.subtype = type;
  e.SetData(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
  return e;
}

inline CMidiEvent NoteEvent(EventKind kind, int delta, int channel, int note, int velocity = 100,
                            int duration = 0) {
  CMidiEvent e(delta);
  e.kind = kind;
  e.channel = static_cast<uint8_t>(channel);
  e.data1 = note;
  e.velocity = velocity;
  e.duration = duration;
  return e;
}

inline CMidiEvent EndOfTrack(int delta) {
  CMidiEvent e(delta);
  e.kind = EventKind::Meta;
  e.subtype = meta::kEndOfTrack;
  return e;
}

}  // namespace vmp::test
