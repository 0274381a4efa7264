// One MIDI event: a channel message, a system-exclusive message or a meta event, with its
// delta time and an owned byte payload.
//
// The record is kept small because tracks hold hundreds of thousands of them: the byte-
// sized fields (kind, subtype, channel) are packed together and payloads of up to 4 bytes
// (every channel message, tempo, time and key signatures) live inside the record; longer
// payloads get a heap block. Either way the block has 8 zero bytes after the payload, so
// reads up to 7 bytes past `length` return 0 and a text payload is always terminated.
//
// Not thread-safe; an event belongs to one track and is edited by that track's thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/message_sink.h"

namespace vmp {

// Field `kind`.
enum class EventKind : uint8_t {
  Dropped = 0x00,           // removed by the track's compaction
  NoteWithDuration = 0x10,  // note form: one record per note (data1, velocity, duration)
  NoteOff = 0x80,
  NoteOn = 0x90,
  PolyPressure = 0xA0,
  ControlChange = 0xB0,
  ProgramChange = 0xC0,
  ChannelPressure = 0xD0,
  PitchBend = 0xE0,
  SysEx = 0xF0,
  SysExEscape = 0xF7,
  Meta = 0xFF,
};

// Field `subtype` of meta events.
namespace meta {
inline constexpr uint8_t kSequenceNumber = 0x00;
inline constexpr uint8_t kText = 0x01;
inline constexpr uint8_t kCopyright = 0x02;
inline constexpr uint8_t kTrackName = 0x03;
inline constexpr uint8_t kInstrumentName = 0x04;
inline constexpr uint8_t kLyric = 0x05;
inline constexpr uint8_t kMarker = 0x06;
inline constexpr uint8_t kCuePoint = 0x07;
inline constexpr uint8_t kDeviceName = 0x09;  // read as kInstrumentName
inline constexpr uint8_t kChannelPrefix = 0x20;
inline constexpr uint8_t kEndOfTrack = 0x2F;
inline constexpr uint8_t kTempo = 0x51;
inline constexpr uint8_t kSmpteOffset = 0x54;
inline constexpr uint8_t kTimeSignature = 0x58;
inline constexpr uint8_t kKeySignature = 0x59;
inline constexpr uint8_t kSequencerSpecific = 0x7F;
}  // namespace meta

// Field `subtype` of system-exclusive events: the kind code given by Classify.
namespace sysex {
inline constexpr uint8_t kUnknown = 0;
inline constexpr uint8_t kMasterVolume = 1;      // universal or GS
inline constexpr uint8_t kGmSystemOn = 9;
inline constexpr uint8_t kGsRhythmPart = 18;     // GS 40 1x 15
inline constexpr uint8_t kGsSystemMode = 19;     // GS 00 00 7F
inline constexpr uint8_t kGsReverbFirst = 20;    // GS 40 01 30..35 -> 20..25
inline constexpr uint8_t kGs400137 = 32;         // GS 40 01 37
inline constexpr uint8_t kGsChorusFirst = 33;    // GS 40 01 38..40 -> 33..41
inline constexpr uint8_t kMasterBalance = 40;    // universal; also GS 40 01 3F
inline constexpr uint8_t kGsDelayFirst = 48;     // GS 40 01 50..59 -> 48..57
inline constexpr uint8_t kGsDelay5A = 64;        // GS 40 01 5A
inline constexpr uint8_t kGsEqualizerFirst = 65; // GS 40 02 00..03 -> 65..68
inline constexpr uint8_t kGsPartParameter = 69;  // GS 40 4x 20
inline constexpr uint8_t kYamahaDevice = 127;    // 43 79 06 7F ...: phone-chip tone settings
}  // namespace sysex

// Field `channel` of events that belong to no channel (meta, system exclusive).
inline constexpr uint8_t kNoChannel = 255;

// Payloads longer than this report MUEV 0x06000001 (the data is kept).
inline constexpr int kLargePayloadBytes = 256;

class CMidiEvent {
 public:
  // Payloads of up to this many bytes are stored inside the record.
  static constexpr int kInlinePayloadBytes = 4;
  // Zero bytes kept after every payload.
  static constexpr int kPayloadPadding = 8;

  // All fields 0, payload none, channel 255.
  CMidiEvent() = default;
  explicit CMidiEvent(int32_t deltaTicks) : delta(deltaTicks) {}
  CMidiEvent(const CMidiEvent& source) { CopyFrom(&source); }
  CMidiEvent& operator=(const CMidiEvent& source);
  // Moves leave the source without a payload. Tracks move events often, so these and the
  // destructor are inline; only a heap payload takes a call.
  CMidiEvent(CMidiEvent&& source) noexcept { TakeFrom(source); }
  CMidiEvent& operator=(CMidiEvent&& source) noexcept {
    if (this != &source) {
      if (storage_ == Storage::Heap) FreeHeap();
      TakeFrom(source);
    }
    return *this;
  }
  ~CMidiEvent() {
    if (storage_ == Storage::Heap) FreeHeap();
  }

  // Copies every field and a deep copy of the payload. A null source reports
  // MDEV 0x1D000001 and changes nothing.
  void CopyFrom(const CMidiEvent* source);

  // ---- Setters that shape an event (they set only the fields named) ----
  // channel, kind 0xB0, subtype controller, value. No payload.
  void SetControlChange(int channel, int controller, int value);
  // kind NoteWithDuration, channel, data1 note, velocity, duration, payload the byte 0x10.
  void SetNote(int channel, int note, int velocity, int duration);
  // kind 0xFF, channel 255, subtype 0x51, value, payload the tempo in 3 bytes.
  void SetTempo(int microsecondsPerQuarter);
  // kind 0xF0, subtype 1, value volume, payload F0 07 7F 7F 04 01 00 vv F7.
  void SetMasterVolume(int volume);
  // Clamps to 0..16383 and stores value = MSB, data1 = LSB; false when it had to clamp.
  bool SetPitchBend(int value14);
  // value * 128 + data1 (8192 is the centre).
  int PitchBend() const { return value * 128 + data1; }

  // ---- Payload (errors report through MUEV) ----
  // Count 0 does nothing and returns 0; otherwise replaces the payload with a copy of the
  // bytes, sets length and returns count. A count above 256 reports MUEV 0x06000001.
  int SetData(const uint8_t* bytes, int count) {
    // Short payloads (every channel message) go straight into the record.
    if (count > 0 && count <= kInlinePayloadBytes && bytes && storage_ != Storage::Heap) {
      storage_ = Storage::Inline;
      std::memset(store_, 0, sizeof store_);
      std::memcpy(store_, bytes, static_cast<size_t>(count));
      length = count;
      return count;
    }
    return SetDataOutOfLine(bytes, count);
  }
  int SetData(std::span<const uint8_t> bytes) {
    return SetData(bytes.data(), static_cast<int>(bytes.size()));
  }
  // Replaces the block by one of count + 8 zero bytes holding the old payload; length
  // is unchanged.
  void Reserve(int count);
  // The payload, or null when there is none. For payloads stored inside the record the
  // pointer is valid only while the event stays where it is.
  uint8_t* Data() { return PayloadPointer(); }
  const uint8_t* Data() const { return const_cast<CMidiEvent*>(this)->PayloadPointer(); }
  // The byte at pos while pos < length + 8 and a payload exists; else MUEV 0x06000002, 0.
  uint8_t GetByte(int pos) const;
  // Pointer to byte pos under the same rule; else MUEV 0x06000002 and null.
  uint8_t* DataAt(int pos);
  // Stores a byte, growing the block first when pos is past it; length is unchanged.
  void SetByte(int pos, uint8_t byte);
  // Copies length bytes out and returns length; with no payload MUEV 0x06000002 and 0.
  int CopyData(uint8_t* destination) const;
  // The payload's `length` bytes (empty without a payload).
  std::span<const uint8_t> Payload() const;
  // The payload as text, up to its first zero byte or `length`.
  std::string_view PayloadText() const;
  // Bytes usable in the current block (length + 8 when set by SetData); 0 without one.
  int BlockBytes() const;
  bool HasPayload() const { return storage_ != Storage::None; }

  // ---- System-exclusive helpers ----
  // Sets subtype, value and channel of a kind-0xF0 event from its payload. Another kind
  // reports MDTK 0x0D000001 and is classified all the same.
  void Classify();
  // For a meta event: whether its text names the second port of an SC-88 style module.
  bool IsSc88PortB() const;

  // Convenience tests used throughout the MIDI library.
  bool IsMeta(uint8_t type) const { return kind == EventKind::Meta && subtype == type; }
  bool IsEndOfTrack() const { return IsMeta(meta::kEndOfTrack); }
  bool IsSysEx() const { return kind == EventKind::SysEx || kind == EventKind::SysExEscape; }
  bool IsNote() const {
    return kind == EventKind::NoteOn || kind == EventKind::NoteOff ||
           kind == EventKind::NoteWithDuration;
  }

  // ---- Fields (the design's record; see the header comment for the packing) ----
  EventKind kind = EventKind::Dropped;
  uint8_t subtype = 0;           // controller, meta type or system-exclusive kind code
  uint8_t channel = kNoChannel;  // 0..15, or 255
 private:
  enum class Storage : uint8_t { None, Inline, Heap };
  Storage storage_ = Storage::None;

 public:
  int32_t delta = 0;     // ticks since the previous event of the track
  int32_t data1 = 0;     // note number; pitch-bend LSB; poly pressure's first data byte
  int32_t duration = 0;  // ticks, note-with-duration only
  int32_t velocity = 0;  // note velocity; a note off's second byte as read
  int32_t value = 0;     // controller value, program, pressure, bend MSB, tempo, ...
  int32_t length = 0;    // meaningful bytes in the payload

 private:
  uint8_t* PayloadPointer();
  void FreePayload();
  int SetDataOutOfLine(const uint8_t* bytes, int count);
  // Frees a heap payload (storage_ must be Heap).
  void FreeHeap();
  // Every field and the payload of the source; the source is left without a payload.
  void TakeFrom(CMidiEvent& source) {
    kind = source.kind;
    subtype = source.subtype;
    channel = source.channel;
    delta = source.delta;
    data1 = source.data1;
    duration = source.duration;
    velocity = source.velocity;
    value = source.value;
    length = source.length;
    storage_ = source.storage_;
    std::memcpy(store_, source.store_, sizeof store_);
    source.storage_ = Storage::None;
    std::memset(source.store_, 0, sizeof source.store_);
    source.length = 0;
  }
  // Makes a zero-filled block of at least `bytes` bytes; false when memory ran out.
  bool MakeBlock(int bytes);
  uint8_t ByteOrZero(int pos) const;
  // Bytes GetByte may read: length + 8, never past the block.
  int64_t ReadLimit() const;

  // Inline payload (kInlinePayloadBytes + kPayloadPadding bytes), or a heap pointer and
  // the heap block's size. Kept as bytes so that the record needs only 4-byte alignment.
  alignas(4) uint8_t store_[kInlinePayloadBytes + kPayloadPadding] = {};
};

// Time-signature code: numerator * 256 + denominator (the note value, 4 for a quarter).
constexpr int TimeSignatureCode(int numerator, int denominator) {
  return numerator * 256 + denominator;
}

// Roland checksum over a run of address and data bytes: (128 - sum mod 128) mod 128.
uint8_t RolandChecksum(std::span<const uint8_t> bytes);
// Writes byte 10 of a GS parameter message from its bytes 6..9. Null reports MDSX
// 0x36000001.
void GsChecksum(uint8_t* message);
// Writes the GS part-block address byte for a channel and a base of 0x10 or 0x40:
// channel 0..8 -> base + channel + 1, 9 -> base, 10..15 -> base + channel. A null out
// or a channel outside 0..15 reports MDSX 0x36000001.
void GsPartAddress(int channel, int base, uint8_t* out);
// The channel that a GS part-block byte (1x or 4x) stands for.
int GsBlockChannel(uint8_t blockByte);

// ---- Reporters ----
namespace mdev {
inline constexpr uint32_t kInternal = 0x1D000001;
inline constexpr uint32_t kBadValue = 0x1D000002;
inline constexpr uint32_t kBadCommand = 0x1D000003;
}  // namespace mdev
namespace muev {
inline constexpr uint32_t kDataTooLarge = 0x06000001;
inline constexpr uint32_t kDataError = 0x06000002;
}  // namespace muev
namespace mdsx {
inline constexpr uint32_t kError = 0x36000001;
}  // namespace mdsx

const ModuleTable& MdevTable();
const ModuleTable& MuevTable();
const ModuleTable& MdsxTable();
// "MDEV%08X %s", "MUEV%08X %s", "MDSX%08X %s" on the current sink.
void ReportMdev(uint32_t code);
void ReportMuev(uint32_t code);
void ReportMdsx(uint32_t code);

}  // namespace vmp
