// The adders that build tracks event by event, the removals, and the queries that read
// values back out of a track.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/services.h"
#include "midi/midi_track.h"

namespace vmp {
namespace {

// These arrays are payloads laid out as SysExMessage builds them (F0, the count, the body).
// CheckVolumeAfterReset compares whole payloads against them byte for byte, so changing one
// changes which events it recognises as a reset.
constexpr uint8_t kGmSystemOnBytes[] = {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
constexpr uint8_t kXgSystemOnBytes[] = {0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
constexpr uint8_t kGsResetBytes[] = {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12,
                                     0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
// The GS reset as the volume check knows it: device byte 20h.
constexpr uint8_t kGsResetCheckBytes[] = {0xF0, 0x0A, 0x41, 0x20, 0x42, 0x12,
                                          0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
// This is the only master-volume payload that CheckVolumeAfterReset takes as set. A master volume
// event with any other bytes leaves the notes after it counted as unset.
constexpr uint8_t kFullMasterVolumeBytes[] = {0xF0, 0x07, 0x7F, 0x7F, 0x04,
                                              0x01, 0x00, 0x7F, 0xF7};

// Key signature (sharps positive, flats negative) of the major key whose tonic lies
// keyCode semitones above C.
constexpr int8_t kSharpsOfKey[12] = {0, 7, 2, -3, 4, -1, 6, 1, -4, 3, -2, 5};

// A display text longer than this is reported but still stored whole.
constexpr int kDisplayTextLimit = 32;
constexpr int kMetaLengthLimit = 128;
// AddTempoChecked uses this in place of 0; TempoAt's no-tempo answer is kTempoWhenNone, a
// different number.
constexpr int kDefaultTempo = 500000;
constexpr int kTempoWhenNone = 600000;

// The sizes must match first, so a payload that only begins with `bytes`, or is longer than it,
// does not count as equal.
bool PayloadEquals(const CMidiEvent& e, std::span<const uint8_t> bytes) {
  std::span<const uint8_t> p = e.Payload();
  return p.size() == bytes.size() && std::memcmp(p.data(), bytes.data(), p.size()) == 0;
}

// The bytes are copied into the event by SetData. Only the delta and kind are set here; the
// subtype stays as CMidiEvent(delta) leaves it, so callers that match by subtype must set it
// themselves.
CMidiEvent SysExEvent(int delta, std::span<const uint8_t> bytes) {
  CMidiEvent e(delta);
  e.kind = EventKind::SysEx;
  e.SetData(bytes);
  return e;
}

// F0, the count of the bytes after it as a variable-length quantity, then the body.
std::vector<uint8_t> SysExMessage(const std::vector<uint8_t>& body) {
  // Example: a 9-byte body has a count below 128, which takes one byte, so the message is F0, 09,
  // then the body: 11 bytes in all.
  std::vector<uint8_t> message{0xF0};
  uint8_t count[4];
  int n = PutVariableLength(static_cast<uint32_t>(body.size()), count);
  message.insert(message.end(), count, count + n);
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

}  // namespace

// ---- Adders ----

void CMidiTrack::AddEndOfTrack(int delta) {
  // On an empty track LastEvent is null and the End of Track is appended. When the last event
  // already is one, `delta` is dropped.
  if (const CMidiEvent* last = LastEvent(); last && last->IsEndOfTrack()) return;
  CMidiEvent e(delta);
  e.kind = EventKind::Meta;
  e.subtype = meta::kEndOfTrack;
  static constexpr uint8_t kBytes[] = {0xFF, 0x2F, 0x00};
  e.SetData(kBytes, 3);
  Append(std::move(e));
}

void CMidiTrack::EnsureSingleEndOfTrack() {
  // Example: events A, EOT, B, EOT give first = 1. The removal drops the EOT at 1, carrying its
  // delta to B, and keeps the final one. With A, EOT, B the EOT at 1 goes and AddEndOfTrack
  // appends a new one. On an empty track last is -1, nothing is removed and one End of Track is
  // appended.
  const int last = eventCount_ - 1;
  // Nothing before the first End of Track moves: the removal starts there.
  int first = 0;
  while (first < last && !Slot(first).IsEndOfTrack()) ++first;
  if (first < last) {
    const CMidiEvent* lastEvent = &Slot(last);
    // The pointer test works because RemoveWhere only moves events to slots before the one it is
    // testing, so slot `last` still holds the last event when its turn comes.
    RemoveWhere([lastEvent](const CMidiEvent& e) { return &e != lastEvent && e.IsEndOfTrack(); },
                first);
  }
  AddEndOfTrack(0);
}

void CMidiTrack::AddTempo(int microseconds) {
  // No check on the value: 0 or a negative tempo is stored as given; AddTempoChecked guards 0.
  CMidiEvent e(0);
  e.SetTempo(microseconds);
  Append(std::move(e));
}

void CMidiTrack::AddTempoChecked(int microseconds) {
  if (microseconds == 0) {
    ReportMdtk(mdtk::kBadTempoData);
    microseconds = kDefaultTempo;
  }
  AddTempo(microseconds);
}

int CMidiTrack::AddNote(int channel, int delta, int note, int velocity, int duration) {
  // The first test refuses without a report; a failing Grow reports. Because the test is `>`, a
  // track already holding 131072 events still accepts one more.
  if (eventCount_ > kMaxNoteEvents || !Grow()) return -1;
  // Built in its slot: notes are the events added most often.
  CMidiEvent& e = *new (&Slot(eventCount_)) CMidiEvent(delta);
  // The count is raised only after SetNote fills the slot, keeping slots below eventCount_
  // constructed. The index returned is the count before the increment.
  e.SetNote(channel, note, velocity, duration);
  return eventCount_++;
}

void CMidiTrack::AddProgramChange(int channel, int program) {
  CMidiEvent e(0);
  e.kind = EventKind::ProgramChange;
  e.channel = static_cast<uint8_t>(channel);
  e.value = program;
  // The channel is kept in the channel field; the stored status byte has zero in its low bits. A
  // program above 255 is cut to its low byte here but stays whole in value.
  const uint8_t bytes[2] = {0xC0, static_cast<uint8_t>(program)};
  e.SetData(bytes, 2);
  Append(std::move(e));
}

void CMidiTrack::AddControlChange(int channel, int controller, int value) {
  CMidiEvent e(0);
  e.SetControlChange(channel, controller, value);
  const uint8_t bytes[3] = {0xB0, static_cast<uint8_t>(controller), static_cast<uint8_t>(value)};
  e.SetData(bytes, 3);
  Append(std::move(e));
}

void CMidiTrack::AddBankProgram(int channel, int msb, int lsb, int program) {
  // Each part is appended with delta 0, so all three share the tick of the event before them. The
  // bank selects (controllers 0 and 32) come first so the program change follows them.
  AddControlChange(channel, 0, msb);
  AddControlChange(channel, 32, lsb);
  AddProgramChange(channel, program);
}

void CMidiTrack::AddBankMsbProgram(int channel, int msb, int program) {
  AddControlChange(channel, 0, msb);
  AddProgramChange(channel, program);
}

int CMidiTrack::AddMeta(int delta, int type, const uint8_t* bytes, int count) {
  // The event is still built and appended after the report; only Append's -1 tells that it was not
  // stored.
  if (count >= kMetaLengthLimit) ReportMdtk(mdtk::kMetaTooLong);
  CMidiEvent e(delta);
  e.kind = EventKind::Meta;
  e.subtype = static_cast<uint8_t>(type);
  e.SetData(bytes, count);
  return Append(std::move(e));
}

void CMidiTrack::AddMarker(int delta, std::string_view text) {
  AddMeta(delta, meta::kMarker, text);
}

void CMidiTrack::AddXgDisplayText(int delta, std::string_view text) {
  // Over-long text is reported and then sent whole. The body is its fixed leading bytes, the text,
  // then F7, and SysExMessage prefixes F0 and the count.
  if (text.size() > kDisplayTextLimit) ReportMdtk(mdtk::kMetaTooLong);
  std::vector<uint8_t> body{0x43, 0x10, 0x4C, 0x06, 0x00, 0x00};
  body.insert(body.end(), text.begin(), text.end());
  body.push_back(0xF7);
  Append(SysExEvent(delta, SysExMessage(body)));
}

void CMidiTrack::AddGsDisplayText(int delta, std::string_view text) {
  if (text.size() > kDisplayTextLimit) ReportMdtk(mdtk::kMetaTooLong);
  std::vector<uint8_t> body{0x41, 0x10, 0x45, 0x12, 0x10, 0x00, 0x00};
  body.insert(body.end(), text.begin(), text.end());
  // The checksum covers the address 10 00 00 and the text.
  body.push_back(RolandChecksum({body.data() + 4, body.size() - 4}));
  // F7 goes on after the checksum, so the checksum never covers it.
  body.push_back(0xF7);
  Append(SysExEvent(delta, SysExMessage(body)));
}

void CMidiTrack::AddMasterVolume(int volume, int index) {
  // An out-of-range volume is reported yet still inserted; a negative one is not checked. Insert's
  // -1 for a failed store is ignored.
  if (volume >= 128) ReportMdtk(mdtk::kInternal);
  CMidiEvent e(0);
  e.SetMasterVolume(volume);
  Insert(index, kInsertBefore, std::move(e));
}

void CMidiTrack::AddKeySignature(int delta, int keyCode, int minor) {
  // A key code outside 0..11 adds nothing; `minor` is stored unchecked.
  if (keyCode < 0 || keyCode > 11) {
    ReportMdtk(mdtk::kValueError);
    return;
  }
  // Example: keyCode 7 gives 1 (one sharp); keyCode 5 gives -1, stored as the byte FF.
  const uint8_t bytes[2] = {static_cast<uint8_t>(kSharpsOfKey[keyCode]),
                            static_cast<uint8_t>(minor)};
  AddMeta(delta, meta::kKeySignature, bytes, 2);
}

void CMidiTrack::AddXgSystemOn() { Append(SysExEvent(0, kXgSystemOnBytes)); }

void CMidiTrack::AddGsReset() { Append(SysExEvent(0, kGsResetBytes)); }

void CMidiTrack::AddGmSystemOn() {
  CMidiEvent e = SysExEvent(0, kGmSystemOnBytes);
  // Unlike the XG and GS adders this one sets the subtype, so subtype lookups such as
  // RemoveSysExKind(sysex::kGmSystemOn) find it.
  e.subtype = sysex::kGmSystemOn;
  Append(std::move(e));
}

void CMidiTrack::AddTimeSignature(int numerator, int power) {
  // The payload holds numerator and power in one byte each and the code's low byte holds
  // 2^power, so anything beyond 255 and 7 cannot be stored; such a request becomes 4/4.
  if (numerator < 1 || numerator > 255 || power < 0 || power > 7) {
    ReportMdtk(mdtk::kTimeSignature);
    numerator = 4;
    power = 2;
  }
  CMidiEvent e(0);
  e.kind = EventKind::Meta;
  e.subtype = meta::kTimeSignature;
  const uint8_t bytes[4] = {static_cast<uint8_t>(numerator), static_cast<uint8_t>(power), 18, 8};
  e.SetData(bytes, 4);
  // Example: 3/8 stores 3, 3, 18, 8 with value 3 * 256 + 8 = 776. A refused request such as power
  // 8 stores 4/4, value 1028.
  e.value = TimeSignatureCode(numerator, 1 << power);
  Append(std::move(e));
}

void CMidiTrack::InsertMetaTextAtStart(int type, std::string_view text) {
  CMidiEvent e(0);
  e.kind = EventKind::Meta;
  e.subtype = static_cast<uint8_t>(type);
  // An empty text is stored as one zero byte, so the meta never has an empty payload.
  if (text.empty()) {
    const uint8_t zero = 0;
    e.SetData(&zero, 1);
  } else {
    e.SetData(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
  }
  InsertAtTick(0, std::move(e), kInsertAfter);
}

// ---- Removals ----

bool CMidiTrack::RemoveController(int number) {
  // Only the first matching controller goes; Delete gives its delta to the next event so later
  // timing holds.
  for (int i = 0; i < eventCount_; ++i) {
    const CMidiEvent& e = Slot(i);
    if (e.kind == EventKind::ControlChange && e.subtype == number) {
      Delete(i);
      return true;
    }
  }
  return false;
}

bool CMidiTrack::RemovePitchBends() {
  return RemoveWhere([](const CMidiEvent& e) {
           // Pitch bends whose channel is 16 or more, such as the no-channel value 255, are kept.
           return e.kind == EventKind::PitchBend && e.channel < 16;
         }) > 0;
}

// The match is on subtype alone, so only SysEx events whose subtype was set are found; only the
// first is removed.
bool CMidiTrack::RemoveSysExKind(int code) {
  for (int i = 0; i < eventCount_; ++i) {
    const CMidiEvent& e = Slot(i);
    if (e.kind == EventKind::SysEx && e.subtype == code) {
      Delete(i);
      return true;
    }
  }
  return false;
}

bool CMidiTrack::RemoveMeta(int type, bool all) {
  // With `all`, every match goes in one pass with deltas carried forward; otherwise only the first
  // goes, through Delete.
  if (all) {
    return RemoveWhere([&](const CMidiEvent& e) {
             return e.kind == EventKind::Meta && e.subtype == type;
           }) > 0;
  }
  for (int i = 0; i < eventCount_; ++i) {
    if (Slot(i).kind == EventKind::Meta && Slot(i).subtype == type) {
      Delete(i);
      return true;
    }
  }
  return false;
}

// ---- Queries ----

int CMidiTrack::TotalTicks() const {
  // A note-form track is measured as its raw form would be: the last note off counts.
  int64_t time = 0;
  // Example in note form: a note at tick 100 lasting 480, then End of Track with delta 10, gives
  // 580, not 110. In other forms the plain sum of deltas is the answer, even when a negative delta
  // brings it below an earlier time.
  int64_t total = 0;
  for (int i = 0; i < eventCount_; ++i) {
    const CMidiEvent& e = Slot(i);
    time += e.delta;
    total = std::max(total, time);
    if (form_ == TrackForm::Note && e.kind == EventKind::NoteWithDuration && e.duration > 0 &&
        e.velocity != 0) {
      total = std::max(total, time + e.duration);
    }
  }
  if (form_ != TrackForm::Note) total = time;
  return static_cast<int>(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX));
}

bool CMidiTrack::FirstTempo(int& out) const {
  for (int i = 0; i < eventCount_; ++i) {
    if (Slot(i).IsMeta(meta::kTempo)) {
      out = Slot(i).value;
      return true;
    }
  }
  return false;
}

int CMidiTrack::TempoAt(int tick) const {
  // The scan stops at the first event past tick, so a tempo exactly at tick counts. Example:
  // tempos at 0 and 960 give the second for tick 960 and the first for tick 959.
  int tempo = kTempoWhenNone;
  int64_t time = 0;
  for (int i = 0; i < eventCount_; ++i) {
    const CMidiEvent& e = Slot(i);
    time += e.delta;
    if (time > tick) break;
    if (e.IsMeta(meta::kTempo)) tempo = e.value;
  }
  return tempo;
}

bool CMidiTrack::FirstTimeSignature(int& out) const {
  for (int i = 0; i < eventCount_; ++i) {
    if (Slot(i).IsMeta(meta::kTimeSignature)) {
      out = Slot(i).value;
      return true;
    }
  }
  return false;
}

bool CMidiTrack::MetaText(int type, std::string& out) const {
  out.clear();
  for (int i = 0; i < eventCount_; ++i) {
    const CMidiEvent& e = Slot(i);
    if (e.kind == EventKind::Meta && e.subtype == type) {
      out = std::string(e.PayloadText());
      return true;
    }
  }
  return false;
}

std::vector<int64_t> CMidiTrack::MetaTicks(uint8_t type) const {
  std::vector<int64_t> ticks;
  int64_t time = 0;
  for (int i = 0; i < eventCount_; ++i) {
    const CMidiEvent& e = Slot(i);
    // Clamping keeps the ticks from ever going down; a negative delta still counts in TimeOf, so
    // the two can differ.
    time += std::max(e.delta, 0);
    if (e.IsMeta(type)) ticks.push_back(time);
  }
  return ticks;
}

int CMidiTrack::ProgramOf(int channel) const {
  int program = -1;
  for (int i = 0; i < eventCount_; ++i) {
    const CMidiEvent& e = Slot(i);
    // The last program change for the channel wins; -1 when there is none.
    if (e.kind == EventKind::ProgramChange && e.channel == channel) program = e.value;
  }
  return program;
}

int CMidiTrack::XgPartProgram(int channel) const {
  int program = -1;
  for (int i = 0; i < eventCount_; ++i) {
    const CMidiEvent& e = Slot(i);
    if (e.kind != EventKind::SysEx) continue;
    std::span<const uint8_t> p = e.Payload();
    // A payload of ten bytes or more matches when its first six bytes equal kHead, byte 6 is the
    // channel, byte 7 is 03 and byte 9 is F7. Byte 8 is taken as the program, and the last match
    // wins.
    if (p.size() < 10) continue;
    static constexpr uint8_t kHead[] = {0xF0, 0x08, 0x43, 0x10, 0x4C, 0x08};
    if (std::memcmp(p.data(), kHead, sizeof kHead) == 0 && p[6] == channel && p[7] == 0x03 &&
        p[9] == 0xF7) {
      program = p[8];
    }
  }
  return program;
}

int CMidiTrack::ProgramForChannel(int channel) const {
  int program = ProgramOf(channel);
  // A program change takes precedence; the SysEx form is searched only when none was found.
  if (program < 0) program = XgPartProgram(channel);
  return program;
}

bool CMidiTrack::IsNonPianoProgram(int channel) const {
  const int program = ProgramForChannel(channel);
  // No program found gives -1 and so false.
  return program > 15 && program != 99;
}

int CMidiTrack::FirstChannel() const {
  for (int i = 0; i < eventCount_; ++i) {
    const CMidiEvent& e = Slot(i);
    // SysEx events are passed over even when they carry a channel.
    if (e.channel != kNoChannel && !e.IsSysEx()) return e.channel;
  }
  return kNoChannel;
}

int CMidiTrack::MasterVolume() const {
  int volume = -1;
  int found = 0;
  for (int i = 0; i < eventCount_; ++i) {
    const CMidiEvent& e = Slot(i);
    // Master volumes are found by subtype; the count only decides the once-only report, and the
    // last one's value is returned.
    if (e.kind == EventKind::SysEx && e.subtype == sysex::kMasterVolume) {
      volume = e.value;
      ++found;
    }
  }
  if (found > 1) ReportMdtk(mdtk::kSeveralMasterVolumes);
  return volume;
}

int CMidiTrack::DeltaToNextNote(int index) const {
  EventKind start;
  if (form_ == TrackForm::Raw) {
    start = EventKind::NoteOn;
  } else if (form_ == TrackForm::Note) {
    start = EventKind::NoteWithDuration;
  } else {
    // Any form other than Raw and Note reports and gives 0, not the -1 of "no next note".
    ReportMdtk(mdtk::kInternal);
    return 0;
  }
  int64_t ticks = 0;
  // An index below -1 is treated as -1, so the scan starts at event 0. Example: after index 2, a
  // controller with delta 10 and then a note with delta 20 give 30.
  for (int i = std::max(index, -1) + 1; i < eventCount_; ++i) {
    ticks += Slot(i).delta;
    if (Slot(i).kind == start) return static_cast<int>(std::clamp<int64_t>(ticks, INT32_MIN, INT32_MAX));
  }
  return -1;
}

int CMidiTrack::FirstNoteIndex() const {
  for (int i = 0; i < eventCount_; ++i) {
    if (Slot(i).kind == EventKind::NoteWithDuration) return i;
  }
  // When there is no note the answer is eventCount_, not -1, so it can serve as an end bound.
  return eventCount_;
}

int CMidiTrack::CountNotes(int from, int to) const {
  int count = 0;
  int64_t time = 0;
  for (int i = 0; i < eventCount_; ++i) {
    const CMidiEvent& e = Slot(i);
    time += e.delta;
    // The range is half-open: a note at exactly `to` is not counted.
    if (e.kind == EventKind::NoteWithDuration && time >= from && time < to) ++count;
  }
  return count;
}

// Each reset clears the volume state and the full master volume sets it. Notes before any reset
// take the volume at position 0, since lastReset is still -1. The inserted event has delta 0, so
// no timing changes. With fix, the result is still false when anything was inserted, so true means
// nothing was missing.
bool CMidiTrack::CheckVolumeAfterReset(bool fix) {
  bool volumeSet = false;
  int lastReset = -1;
  bool result = true;
  for (int i = 0; i < eventCount_; ++i) {
    const CMidiEvent& e = Slot(i);
    if (e.IsSysEx()) {
      if (PayloadEquals(e, kGmSystemOnBytes) || PayloadEquals(e, kGsResetCheckBytes) ||
          PayloadEquals(e, kXgSystemOnBytes)) {
        volumeSet = false;
        lastReset = i;
      } else if (PayloadEquals(e, kFullMasterVolumeBytes)) {
        volumeSet = true;
      }
      continue;
    }
    if ((e.kind == EventKind::NoteOn || e.kind == EventKind::NoteWithDuration) && !volumeSet) {
      if (!fix) return false;
      CMidiEvent volume(0);
      volume.SetMasterVolume(127);
      if (PlaceAt(lastReset + 1, std::move(volume)) < 0) return false;
      ++i;  // the note moved one place on
      volumeSet = true;
      result = false;
    }
  }
  return result;
}

}  // namespace vmp
