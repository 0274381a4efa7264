// Track storage, chunk reading and writing, form conversions and edits.
//
// Reading never trusts the chunk: every length, variable-length quantity and message is
// checked against the end of the chunk before a byte is touched, and a fault stops the
// parse with an MDTK report, keeping the events decoded before it. Writing checks every
// event against the buffer's capacity before it is written.
#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <utility>

#include "common/services.h"
#include "midi/detail/track_yield.h"
#include "midi/midi_track.h"

namespace vmp {
namespace {

int32_t ClampTicks(int64_t ticks) {
  return static_cast<int32_t>(std::clamp<int64_t>(ticks, INT32_MIN, INT32_MAX));
}

constexpr int64_t kMaxDelta = 0x0FFFFFFF;

uint8_t DataByte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 127)); }

// Reads a variable-length quantity of at most 4 bytes from [pos, end). False when it runs
// to the end or never ends.
bool ReadQuantity(const uint8_t* bytes, int& pos, int end, uint32_t& out) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos >= end) return false;
    uint8_t b = bytes[pos++];
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) {
      out = v;
      return true;
    }
  }
  return false;
}

bool IsKnownTag(const uint8_t* tag) {
  return std::memcmp(tag, "MTrk", 4) == 0 || std::memcmp(tag, "XFIH", 4) == 0 ||
         std::memcmp(tag, "XFKM", 4) == 0;
}

CMidiEvent& ScratchEvent() {
  thread_local CMidiEvent scratch;
  scratch = CMidiEvent();
  return scratch;
}

}  // namespace

// ---- Construction ----

CMidiTrack::CMidiTrack(int capacity) : CMidiBuffer(capacity), eventLimit_(Capacity() / 3) {}

CMidiTrack::CMidiTrack(TrackForm form, int capacity)
    : CMidiBuffer(capacity), eventLimit_(Capacity() / 3), form_(form) {}

CMidiTrack::CMidiTrack(std::span<const uint8_t> image, int offset, int yieldMs, int capacity)
    : CMidiBuffer(capacity), eventLimit_(Capacity() / 3) {
  SetTrackYieldMs(yieldMs);
  ClearMdtkOnceFlags();
  ReadChunk(image, offset);
}

CMidiTrack::CMidiTrack(std::span<const uint8_t> image, int offset, int yieldMs, int capacity,
                       bool noteForm)
    : CMidiBuffer(capacity), eventLimit_(Capacity() / 3) {
  SetTrackYieldMs(yieldMs);
  ClearMdtkOnceFlags();
  if (!noteForm || TrackYieldMs() != 0) {
    ReadChunk(image, offset);
    return;
  }
  // Every message takes at least two bytes: a chunk this short can neither fill the event
  // table nor reach the parse limit, with an End of Track added.
  const int64_t available = static_cast<int64_t>(image.size()) - std::max(offset, 0);
  const int64_t mostEvents = std::max<int64_t>(available - 8, 0) / 2 + 2;
  if (mostEvents > std::min(eventLimit_, kMaxParsedEvents)) {
    ReadChunk(image, offset);
    return;
  }
  noteFormRead_ = true;
  ReadChunk(image, offset);
  noteFormRead_ = false;
}

CMidiTrack::CMidiTrack(const CMidiTrack& source, int capacity)
    : CMidiBuffer(capacity), eventLimit_(Capacity() / 3) {
  if (source.form_ != TrackForm::Note) {
    ReportMdtk(mdtk::kInternal);
    return;
  }
  for (int i = 0; i < source.eventCount_; ++i) {
    if (!Grow()) break;
    ConstructLast(CMidiEvent(source.Slot(i)));
  }
  form_ = TrackForm::Note;
}

CMidiTrack::~CMidiTrack() { ClearEvents(); }

// ---- Storage ----

bool CMidiTrack::GrowTable() {
  if (eventCount_ >= eventLimit_) {
    ReportMdtk(mdtk::kTooMuchData);
    return false;
  }
  if (static_cast<size_t>(eventCount_) >= blocks_.size() * kBlockEvents) {
    void* block = ::operator new(sizeof(CMidiEvent) * kBlockEvents);
    blocks_.emplace_back(static_cast<CMidiEvent*>(block));
  }
  return true;
}

void CMidiTrack::BlockDeleter::operator()(CMidiEvent* block) const { ::operator delete(block); }

void CMidiTrack::ConstructLast(CMidiEvent&& event) {
  new (&Slot(eventCount_)) CMidiEvent(std::move(event));
  ++eventCount_;
}

void CMidiTrack::DestroyFrom(int index) {
  const int from = std::max(index, releasedBlocks_ << kBlockShift);
  for (int i = std::max(from, 0); i < eventCount_; ++i) Slot(i).~CMidiEvent();
  eventCount_ = std::min(eventCount_, std::max(index, 0));
}

void CMidiTrack::ReleaseBlocksBefore(int taken) {
  const int whole = std::clamp(taken, 0, eventCount_) >> kBlockShift;
  for (int b = releasedBlocks_; b < whole; ++b) {
    for (int i = b << kBlockShift; i < (b + 1) << kBlockShift; ++i) Slot(i).~CMidiEvent();
    blocks_[static_cast<size_t>(b)].reset();
  }
  releasedBlocks_ = std::max(releasedBlocks_, whole);
}

int CMidiTrack::PlaceAt(int pos, CMidiEvent&& event) {
  if (pos < 0 || pos > eventCount_) {
    ReportMdtk(mdtk::kInternal);
    return -1;
  }
  if (!Grow()) return -1;
  if (pos == eventCount_) {
    ConstructLast(std::move(event));
    return pos;
  }
  ConstructLast(std::move(Slot(eventCount_ - 1)));
  for (int k = eventCount_ - 2; k > pos; --k) Slot(k) = std::move(Slot(k - 1));
  Slot(pos) = std::move(event);
  return pos;
}

void CMidiTrack::ClearEvents() {
  DestroyFrom(0);
  blocks_.clear();
  releasedBlocks_ = 0;
}

CMidiEvent& CMidiTrack::OutsideEvent() {
  ReportMdtk(mdtk::kInternal);
  return ScratchEvent();
}

int64_t CMidiTrack::TimeOf(int index) const {
  int64_t t = 0;
  int last = std::min(index, eventCount_ - 1);
  for (int i = 0; i <= last; ++i) t += Slot(i).delta;
  return t;
}

// ---- Chunk reading ----

bool CMidiTrack::ReadChunk(std::span<const uint8_t> image, int offset) {
  ClearEvents();
  used = 0;
  cursor = 0;
  form_ = TrackForm::Empty;
  const uint64_t total = image.size();
  if (offset < 0 || uint64_t(offset) + 4 > total) {
    ReportMdtk(mdtk::kInternal);
    return false;
  }
  const uint8_t* chunk = image.data() + offset;
  if (!IsKnownTag(chunk)) {
    ReportMdtk(mdtk::kNotMidiFile);
    return false;
  }
  if (uint64_t(offset) + 8 > total) {
    ReportMdtk(mdtk::kInternal);
    return false;
  }
  const uint64_t size = uint64_t{GetBigEndian32(chunk + 4)} + 8;
  if (uint64_t(offset) + size > total) {
    ReportMdtk(mdtk::kInternal);
    return false;
  }
  if (size > uint64_t(Capacity())) {
    ReportMdtk(mdtk::kTooMuchData);
    return false;
  }
  std::memcpy(Bytes(), chunk, size);
  used = static_cast<int>(size);
  form_ = TrackForm::Chunk;
  return noteFormRead_ ? ParseToNoteForm() : Parse();
}

bool CMidiTrack::ParseToNoteForm() {
  // Parse's walk, with ToNoteForm's pairing done as the events come: each note off closes
  // the earliest open note on of its channel and note number and is not stored; the ticks
  // of what is left out go to the next event kept, summed as the compaction sums them.
  ClearEvents();
  const int end = std::clamp(used, 0, Capacity());
  const uint8_t* bytes = Bytes();
  cursor = 8;
  int runningStatus = -1;
  bool ok = true;
  constexpr int kKeys = 16 * 128;
  std::vector<int> head(kKeys, -1), tail(kKeys, -1);
  // Per stored event: the next note on of its key, its start, and the ticks of the note
  // offs left out just before it.
  struct Kept {
    int next;
    int64_t start;
    int64_t carriedBefore;
  };
  std::vector<Kept> keptInfo;
  int64_t time = 0;
  int64_t carried = 0;
  bool endsWithEndOfTrack = false;
  keptInfo.reserve(static_cast<size_t>(std::max(end - 8, 0)) / 6);
  auto keep = [&](int64_t noteStart) {
    keptInfo.push_back({-1, noteStart, carried});
    carried = 0;
    ++eventCount_;
  };
  // Closes the earliest open note on of the key at the current time.
  auto closeNote = [&](int key) {
    const int on = head[key];
    if (on < 0) return;
    const Kept& note = keptInfo[static_cast<size_t>(on)];
    head[key] = note.next;
    if (head[key] < 0) tail[key] = -1;
    Slot(on).duration = ClampTicks(time - note.start);
  };
  auto openNote = [&](int key) {
    if (tail[key] >= 0) keptInfo[static_cast<size_t>(tail[key])].next = eventCount_;
    else head[key] = eventCount_;
    tail[key] = eventCount_;
  };
  while (cursor < end) {
    uint32_t delta = 0;
    if (!ReadQuantity(bytes, cursor, end, delta) || cursor >= end) {
      ReportMdtk(mdtk::kInternal);
      ok = false;
      break;
    }
    // Note messages with a note number in range, the bulk of a track, are decoded here as
    // DecodeMessage decodes them; a note off is never stored.
    int status = bytes[cursor];
    int dataPos = cursor + 1;
    if (status < 0x80 && runningStatus >= 0) {
      status = runningStatus;
      dataPos = cursor;
    }
    if ((status & 0xE0) == 0x80 && dataPos + 2 <= end && bytes[dataPos] < 128) {
      const uint8_t raw[3] = {static_cast<uint8_t>(status), bytes[dataPos], bytes[dataPos + 1]};
      cursor = dataPos + 2;
      runningStatus = status;
      time += static_cast<int32_t>(delta);
      endsWithEndOfTrack = false;
      const int key = (status & 0x0F) * 128 + raw[1];
      if ((status & 0xF0) == 0x80 || raw[2] == 0) {
        closeNote(key);
        carried += static_cast<int32_t>(delta);
        continue;
      }
      Grow();  // the constructor made sure the table has room
      CMidiEvent* note = new (&Slot(eventCount_)) CMidiEvent(static_cast<int32_t>(delta));
      note->kind = EventKind::NoteWithDuration;
      note->channel = static_cast<uint8_t>(status & 0x0F);
      note->data1 = raw[1];
      note->velocity = raw[2];
      note->SetData(raw, 3);
      openNote(key);
      keep(time);
      continue;
    }
    Grow();
    CMidiEvent* event = new (&Slot(eventCount_)) CMidiEvent(static_cast<int32_t>(delta));
    if (!DecodeMessage(*event, runningStatus)) {
      event->~CMidiEvent();
      ok = false;
      break;
    }
    time += event->delta;
    endsWithEndOfTrack = event->IsEndOfTrack();
    if (event->kind == EventKind::NoteOn && event->velocity == 0) event->kind = EventKind::NoteOff;
    // Decoded channels are 0..15 and note numbers 0..127.
    if (event->kind == EventKind::NoteOff) {
      closeNote(event->channel * 128 + event->data1);
      carried += event->delta;
      event->~CMidiEvent();
      continue;
    }
    if (event->kind == EventKind::NoteOn) {
      event->kind = EventKind::NoteWithDuration;
      event->duration = 0;
      openNote(event->channel * 128 + event->data1);
    }
    keep(time);
  }
  if (!endsWithEndOfTrack) {
    // Where the read adds an End of Track to the raw events.
    Grow();
    CMidiEvent* eot = new (&Slot(eventCount_)) CMidiEvent(0);
    eot->kind = EventKind::Meta;
    eot->subtype = meta::kEndOfTrack;
    static constexpr uint8_t kEndBytes[] = {0xFF, 0x2F, 0x00};
    eot->SetData(kEndBytes, 3);
    keep(time);
  }
  // Notes never closed, or closed at their start, are left out as ToNoteForm leaves them,
  // and so are the events the decoding itself marks as dropped.
  int64_t carry = 0;
  int kept = 0;
  for (int r = 0; r < eventCount_; ++r) {
    CMidiEvent& e = Slot(r);
    carry += keptInfo[static_cast<size_t>(r)].carriedBefore;
    if ((e.kind == EventKind::NoteWithDuration && e.duration == 0) ||
        e.kind == EventKind::Dropped) {
      carry += e.delta;
      continue;
    }
    if (carry != 0) {
      e.delta = ClampTicks(e.delta + carry);
      carry = 0;
    }
    if (kept != r) Slot(kept) = std::move(e);
    ++kept;
  }
  DestroyFrom(kept);
  blocks_.resize((static_cast<size_t>(eventCount_) + kBlockEvents - 1) >> kBlockShift);
  form_ = TrackForm::Note;
  return ok;
}

bool CMidiTrack::Parse() {
  ClearEvents();
  const int end = std::clamp(used, 0, Capacity());
  const uint8_t* bytes = Bytes();
  cursor = 8;
  int runningStatus = -1;
  bool tooMuchReported = false;
  bool ok = true;
  while (cursor < end) {
    uint32_t delta = 0;
    if (!ReadQuantity(bytes, cursor, end, delta) || cursor >= end) {
      ReportMdtk(mdtk::kInternal);
      ok = false;
      break;
    }
    if (eventCount_ >= eventLimit_) {
      if (!tooMuchReported) ReportMdtk(mdtk::kTooMuchData);
      ok = false;
      break;
    }
    if (eventCount_ == kMaxParsedEvents && !tooMuchReported) {
      ReportMdtk(mdtk::kTooMuchData);
      tooMuchReported = true;
    }
    // Decoded straight into the table's next slot.
    Grow();
    CMidiEvent* event = new (&Slot(eventCount_)) CMidiEvent(static_cast<int32_t>(delta));
    if (!DecodeMessage(*event, runningStatus)) {
      event->~CMidiEvent();
      ok = false;
      break;
    }
    ++eventCount_;
    if (eventCount_ % kParseYieldEvents == 0) detail::YieldTrackWork();
  }
  form_ = TrackForm::Raw;
  return ok;
}

bool CMidiTrack::DecodeMessage(CMidiEvent& event, int& runningStatus) {
  const int end = std::clamp(used, 0, Capacity());
  const uint8_t* bytes = Bytes();
  int status = bytes[cursor];
  int dataPos = cursor + 1;
  if (status < 0x80) {
    // Running status: these are the data bytes of a message with the last channel status.
    if (runningStatus < 0) {
      ReportMdtk(mdtk::kUndefinedEvent);
      return false;
    }
    status = runningStatus;
    dataPos = cursor;
  }

  if (status < 0xF0) {
    const int type = status & 0xF0;
    const int count = (type == 0xC0 || type == 0xD0) ? 1 : 2;
    if (dataPos + count > end) {
      ReportMdtk(mdtk::kInternal);
      return false;
    }
    const int d1 = bytes[dataPos];
    const int d2 = count == 2 ? bytes[dataPos + 1] : 0;
    event.channel = static_cast<uint8_t>(status & 0x0F);
    switch (type) {
      case 0x80:
      case 0x90:
        event.kind = (type == 0x90 && d2 != 0) ? EventKind::NoteOn : EventKind::NoteOff;
        event.data1 = d1;
        event.velocity = d2;
        if (d1 >= 128) {
          ReportMdtk(mdtk::kNoteNumberFixed);
          event.data1 = 0;
          event.velocity = 0;
        }
        break;
      case 0xA0:
        event.kind = EventKind::PolyPressure;
        event.data1 = d1;
        event.value = d2;
        break;
      case 0xB0:
        event.kind = EventKind::ControlChange;
        event.subtype = static_cast<uint8_t>(d1);
        event.value = d2;
        break;
      case 0xC0:
        event.kind = EventKind::ProgramChange;
        event.value = d1;
        if (d1 >= 128) {
          ReportMdtk(mdtk::kBadProgram);
          event.value = 0;
        }
        break;
      case 0xD0:
        event.kind = EventKind::ChannelPressure;
        event.value = d1;
        break;
      default:  // 0xE0
        event.kind = EventKind::PitchBend;
        event.data1 = d1;
        event.value = d2;
        break;
    }
    // The raw message, with its status byte also under running status, so that a poly
    // pressure written back from these bytes is a complete message.
    const uint8_t raw[3] = {static_cast<uint8_t>(status), static_cast<uint8_t>(d1),
                            static_cast<uint8_t>(d2)};
    event.SetData(raw, count + 1);
    cursor = dataPos + count;
    runningStatus = status;
    return true;
  }

  event.channel = kNoChannel;
  if (status == 0xF0) {
    const void* f7 = std::memchr(bytes + dataPos, 0xF7, static_cast<size_t>(end - dataPos));
    if (!f7) {
      ReportMdtk(mdtk::kInternal);
      return false;
    }
    const int size = static_cast<int>(static_cast<const uint8_t*>(f7) - (bytes + cursor)) + 1;
    event.kind = EventKind::SysEx;
    event.SetData(bytes + cursor, size);
    event.Classify();
    if (size >= 256 && event.subtype != sysex::kYamahaDevice) ReportMdtk(mdtk::kEventTooLarge);
    cursor += size;
    return true;
  }
  if (status == 0xF7) {
    if (dataPos >= end || cursor + bytes[dataPos] + 2 > end) {
      ReportMdtk(mdtk::kInternal);
      return false;
    }
    const int size = bytes[dataPos] + 2;
    event.kind = EventKind::SysExEscape;
    event.SetData(bytes + cursor, size);
    if (size >= 256) ReportMdtk(mdtk::kEventTooLarge);
    cursor += size;
    return true;
  }
  if (status == 0xFF) return DecodeMeta(event);
  // System common and real-time bytes have no place in a track chunk.
  ReportMdtk(mdtk::kUndefinedEvent);
  return false;
}

bool CMidiTrack::DecodeMeta(CMidiEvent& event) {
  const int end = std::clamp(used, 0, Capacity());
  const uint8_t* bytes = Bytes();
  if (cursor + 2 >= end) {
    ReportMdtk(mdtk::kInternal);
    return false;
  }
  const uint8_t type = bytes[cursor + 1];
  event.kind = EventKind::Meta;
  event.subtype = type;

  int fixed = -1;
  switch (type) {
    case meta::kSequenceNumber: fixed = 2; break;
    case meta::kChannelPrefix: fixed = 1; break;
    case meta::kTempo: fixed = 3; break;
    case meta::kSmpteOffset: fixed = 5; break;
    case meta::kTimeSignature: fixed = 4; break;
    case meta::kKeySignature: fixed = 2; break;
    case meta::kEndOfTrack: fixed = 0; break;
    default: break;
  }
  if (fixed >= 0) {
    // These types are read with their fixed lengths; the length byte is skipped.
    const int dataPos = cursor + 3;
    if (dataPos + fixed > end) {
      ReportMdtk(mdtk::kInternal);
      return false;
    }
    const uint8_t* d = bytes + dataPos;
    if (type == meta::kTempo) {
      int tempo = (d[0] << 16) | (d[1] << 8) | d[2];
      if (tempo == 0) {
        ReportMdtk(mdtk::kWrongTempo);
        tempo = 500000;
      }
      event.SetTempo(tempo);
    } else {
      event.SetData(d, fixed);
      if (type == meta::kTimeSignature) {
        const int numerator = d[0];
        const int power = d[1];
        // A power above 7 gives a denominator that the code's low byte cannot hold.
        if (numerator == 0 || power == 0 || power > 7) {
          ReportMdtk(mdtk::kTimeSignature);
          event.value = TimeSignatureCode(4, 4);
        } else {
          event.value = TimeSignatureCode(numerator, 1 << power);
        }
      }
    }
    cursor = dataPos + fixed;
    return true;
  }

  int pos = cursor + 2;
  uint32_t count = 0;
  if (!ReadQuantity(bytes, pos, end, count) || int64_t{pos} + count > end) {
    ReportMdtk(mdtk::kInternal);
    return false;
  }
  const bool text = (type >= meta::kText && type <= meta::kCuePoint) ||
                    type == meta::kSequencerSpecific || type == meta::kDeviceName;
  if (type == meta::kDeviceName) event.subtype = meta::kInstrumentName;
  if (!text) event.kind = EventKind::Dropped;
  if (count == 0) {
    const uint8_t zero = 0;
    event.SetData(&zero, 1);
  } else {
    event.SetData(bytes + pos, static_cast<int>(count));
  }
  const int size = pos + static_cast<int>(count) - cursor;
  // Kind code 127 (the meta type 7F here) carries long device data by nature.
  if (size >= 256 && type != sysex::kYamahaDevice) ReportMdtk(mdtk::kEventTooLarge);
  cursor = pos + static_cast<int>(count);
  return true;
}

// ---- Chunk writing ----
namespace {

// One event's encoding: a short head (status and data, or the meta header) followed by
// the payload bytes as they stand.
struct Encoding {
  uint8_t head[12] = {};
  int headBytes = 0;
  std::span<const uint8_t> body;
  int Size() const { return headBytes + static_cast<int>(body.size()); }
};

// False (reported) when the event cannot be written.
bool EncodeOne(CMidiEvent& e, Encoding& out) {
  auto channelStatus = [&](int status) -> bool {
    if (e.channel > 15) {
      ReportMdtk(mdtk::kWrongChannel);
      return false;
    }
    out.head[out.headBytes++] = static_cast<uint8_t>(status | e.channel);
    return true;
  };
  auto noteNumber = [&]() {
    if (e.data1 < 0 || e.data1 > 127) e.data1 = 0;
    return static_cast<uint8_t>(e.data1);
  };
  switch (e.kind) {
    case EventKind::NoteOff:
      if (!channelStatus(0x80)) return false;
      out.head[out.headBytes++] = noteNumber();
      out.head[out.headBytes++] = 64;
      return true;
    case EventKind::NoteOn:
      if (!channelStatus(0x90)) return false;
      out.head[out.headBytes++] = noteNumber();
      out.head[out.headBytes++] = DataByte(e.velocity);
      return true;
    case EventKind::ControlChange:
      if (!channelStatus(0xB0)) return false;
      out.head[out.headBytes++] = DataByte(e.subtype);
      out.head[out.headBytes++] = DataByte(e.value);
      return true;
    case EventKind::ProgramChange:
      if (!channelStatus(0xC0)) return false;
      out.head[out.headBytes++] = DataByte(e.value);
      return true;
    case EventKind::ChannelPressure:
      if (!channelStatus(0xD0)) return false;
      out.head[out.headBytes++] = DataByte(e.value);
      return true;
    case EventKind::PitchBend:
      if (!channelStatus(0xE0)) return false;
      out.head[out.headBytes++] = DataByte(e.data1);
      out.head[out.headBytes++] = DataByte(e.value);
      return true;
    case EventKind::PolyPressure:
      if (e.channel > 15 && e.channel != kNoChannel) {
        ReportMdtk(mdtk::kWrongChannel);
        return false;
      }
      [[fallthrough]];
    case EventKind::SysEx:
    case EventKind::SysExEscape:
      out.body = e.Payload();
      if (out.body.empty()) {
        ReportMdtk(mdtk::kUndefinedEvent);
        return false;
      }
      return true;
    case EventKind::Meta: {
      out.head[out.headBytes++] = 0xFF;
      out.head[out.headBytes++] = e.subtype;
      if (e.subtype == meta::kEndOfTrack) {
        out.head[out.headBytes++] = 0;
      } else if (e.subtype == meta::kTempo) {
        out.head[out.headBytes++] = 3;
        out.head[out.headBytes++] = static_cast<uint8_t>(e.value >> 16);
        out.head[out.headBytes++] = static_cast<uint8_t>(e.value >> 8);
        out.head[out.headBytes++] = static_cast<uint8_t>(e.value);
      } else if (e.subtype == meta::kTimeSignature) {
        out.head[out.headBytes++] = 4;
        std::span<const uint8_t> p = e.Payload();
        for (int i = 0; i < 4; ++i) {
          out.head[out.headBytes++] = i < static_cast<int>(p.size()) ? p[i] : 0;
        }
      } else {
        out.body = e.Payload();
        out.headBytes += PutVariableLength(static_cast<uint32_t>(out.body.size()),
                                           out.head + out.headBytes);
        if (out.body.size() > 128 && e.subtype != sysex::kYamahaDevice) {
          ReportMdtk(mdtk::kEventTooLarge);
        }
      }
      return true;
    }
    default:
      ReportMdtk(mdtk::kUndefinedEvent);
      return false;
  }
}

}  // namespace

bool CMidiTrack::BuildChunk(std::string_view tag) {
  const CMidiEvent* last = EventAt(eventCount_ - 1);
  if (form_ != TrackForm::Raw || !last || !last->IsEndOfTrack() || Capacity() < 8) {
    ReportMdtk(mdtk::kInternal);
    return false;
  }
  uint8_t* bytes = Bytes();
  const int limit = Capacity() - kChunkReserveBytes;
  used = 8;
  bool complete = true;
  int64_t carried = 0;  // ticks of events that could not be written
  for (int i = 0; i < eventCount_; ++i) {
    CMidiEvent& e = Slot(i);
    // Notes and controllers with a one-byte delta and nothing to repair, the bulk of a
    // track, are written directly: the same four bytes the general path below writes.
    if (carried == 0 && static_cast<uint32_t>(e.delta) < 0x80 && e.channel <= 15 && used + 4 <= limit) {
      uint8_t status = 0;
      int second = 0;
      int third = 0;
      switch (e.kind) {
        case EventKind::NoteOn:
          if (e.data1 >= 0 && e.data1 <= 127) status = 0x90, second = e.data1, third = e.velocity;
          break;
        case EventKind::NoteOff:
          if (e.data1 >= 0 && e.data1 <= 127) status = 0x80, second = e.data1, third = 64;
          break;
        case EventKind::ControlChange:
          status = 0xB0, second = e.subtype, third = e.value;
          break;
        default:
          break;
      }
      if (status != 0) {
        bytes[used] = static_cast<uint8_t>(e.delta);
        bytes[used + 1] = static_cast<uint8_t>(status | e.channel);
        bytes[used + 2] = DataByte(second);
        bytes[used + 3] = DataByte(third);
        used += 4;
        if ((i + 1) % kWriteYieldEvents == 0) detail::YieldTrackWork();
        continue;
      }
    }
    Encoding enc;
    if (!EncodeOne(e, enc)) {
      carried += e.delta;
      continue;
    }
    // A file's delta is 0 .. 0x0FFFFFFF; anything else cannot be written as it stands.
    const int64_t wanted = e.delta + carried;
    const uint32_t delta = static_cast<uint32_t>(std::clamp<int64_t>(wanted, 0, kMaxDelta));
    if (wanted != delta) ReportMdtk(mdtk::kBadPerformanceData);
    uint8_t quantity[4] = {};
    int deltaBytes = 1;
    if (delta < 0x80) {
      quantity[0] = static_cast<uint8_t>(delta);  // most deltas take one byte
    } else {
      deltaBytes = PutVariableLength(delta, quantity);
    }
    if (used + deltaBytes > limit || int64_t{used} + deltaBytes + enc.Size() > Capacity()) {
      ReportMdtk(mdtk::kAddFailed);
      complete = false;
      break;
    }
    carried = 0;
    // Fixed-size copies (whole quantity and head) are plain moves; the reserve at the
    // buffer's end covers the bytes past the used ones.
    std::memcpy(bytes + used, quantity, sizeof quantity);
    used += deltaBytes;
    std::memcpy(bytes + used, enc.head, sizeof enc.head);
    used += enc.headBytes;
    if (!enc.body.empty()) {
      std::memcpy(bytes + used, enc.body.data(), enc.body.size());
      used += static_cast<int>(enc.body.size());
    }
    if ((i + 1) % kWriteYieldEvents == 0) detail::YieldTrackWork();
  }
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(i < static_cast<int>(tag.size()) ? tag[i] : ' ');
  }
  PutBigEndian32(static_cast<uint32_t>(used - 8), bytes + 4);
  form_ = TrackForm::Chunk;
  return complete;
}

bool CMidiTrack::BuildChunkFromNoteForm(std::string_view tag) {
  if (form_ != TrackForm::Note || TrackYieldMs() != 0 || Capacity() < 8) return false;
  // One walk writes the raw order as ToRawForm makes it: notes without a duration or a
  // velocity are left out with their ticks carried on; each note off goes before the
  // first event at or after its end, offs of one tick by their ends, then the later note
  // first; the End of Track stays in place when nothing follows it, else goes last at the
  // time of the last event. Anything that would need a message or a later reordering
  // gives up before the form changes.
  struct Off {
    int64_t end;
    int order;       // the note's place among the events kept
    uint8_t status;  // the note off's status and note number
    uint8_t note;
  };
  const auto before = [](const Off& a, const Off& b) {
    return a.end != b.end ? a.end < b.end : a.order > b.order;
  };
  // The notes not yet ended, soonest first from `first` on. A new note mostly ends after
  // the others, so it is placed from the back.
  std::vector<Off> sounding;
  size_t first = 0;
  auto addSounding = [&](const Off& off) {
    sounding.push_back(off);
    size_t j = sounding.size() - 1;
    for (; j > first && before(off, sounding[j - 1]); --j) sounding[j] = sounding[j - 1];
    sounding[j] = off;
  };
  uint8_t* bytes = Bytes();
  const int limit = Capacity() - kChunkReserveBytes;
  int out = 8;
  int64_t previous = 0;
  auto put = [&](int64_t at, const uint8_t* head, int headBytes, std::span<const uint8_t> body) {
    const int64_t delta = at - previous;
    if (delta < 0 || delta > kMaxDelta) return false;
    uint8_t quantity[4] = {static_cast<uint8_t>(delta), 0, 0, 0};
    const int deltaBytes =
        delta < 0x80 ? 1 : PutVariableLength(static_cast<uint32_t>(delta), quantity);
    const int64_t size = headBytes + static_cast<int64_t>(body.size());
    if (out + deltaBytes > limit || int64_t{out} + deltaBytes + size > Capacity()) return false;
    // Whole quantities and three-byte heads are plain moves; the reserve at the buffer's
    // end covers the bytes past the written ones.
    std::memcpy(bytes + out, quantity, sizeof quantity);
    out += deltaBytes;
    if (headBytes == 3) {
      std::memcpy(bytes + out, head, 3);
    } else {
      std::memcpy(bytes + out, head, static_cast<size_t>(headBytes));
    }
    out += headBytes;
    if (!body.empty()) {
      std::memcpy(bytes + out, body.data(), body.size());
      out += static_cast<int>(body.size());
    }
    previous = at;
    return true;
  };
  // A three-byte message, most often with a one-byte delta and room to spare: written
  // directly, as `put` writes it.
  auto put3 = [&](int64_t at, uint8_t status, uint8_t data1, uint8_t data2) {
    const int64_t delta = at - previous;
    const int pos = out;
    if (delta >= 0 && delta < 0x80 && pos + 4 <= limit) {
      // One four-byte store: byte stores would make the compiler reload the counters.
      const uint8_t message[4] = {static_cast<uint8_t>(delta), status, data1, data2};
      std::memcpy(bytes + pos, message, sizeof message);
      out = pos + 4;
      previous = at;
      return true;
    }
    const uint8_t head[3] = {status, data1, data2};
    return put(at, head, 3, {});
  };
  // Writes the note offs due at or before `until`.
  auto putOffs = [&](int64_t until) {
    while (first < sounding.size() && sounding[first].end <= until) {
      const Off off = sounding[first++];
      if (first == sounding.size() || (first >= 64 && 2 * first > sounding.size())) {
        // The ended notes leave the run, which stays as short as the notes sounding.
        sounding.erase(sounding.begin(), sounding.begin() + static_cast<std::ptrdiff_t>(first));
        first = 0;
      }
      if (!put3(off.end, off.status, off.note, 64)) return false;
    }
    return true;
  };

  int64_t carry = 0;
  int64_t time = 0;
  int kept = 0;
  int noteCount = 0;
  int endOfTrack = -1;  // place among the kept events
  int64_t endTime = 0;
  bool offAfterEnd = false;
  for (int i = 0; i < eventCount_; ++i) {
    CMidiEvent& e = Slot(i);
    if (e.kind == EventKind::NoteWithDuration && (e.duration == 0 || e.velocity == 0)) {
      carry += e.delta;
      continue;
    }
    const int64_t delta = carry != 0 ? ClampTicks(e.delta + carry) : e.delta;
    carry = 0;
    if (delta < 0) return false;
    time += delta;
    const bool offsDue = first < sounding.size() && sounding[first].end <= time;
    if (offsDue && endOfTrack >= 0) offAfterEnd = true;
    if (offsDue && !putOffs(time)) return false;
    const int order = kept++;
    bool written = true;
    switch (e.kind) {
      case EventKind::NoteWithDuration: {
        if (e.duration < 0 || e.channel > 15 || e.data1 < 0 || e.data1 > 127) return false;
        written = put3(time, static_cast<uint8_t>(0x90 | e.channel),
                       static_cast<uint8_t>(e.data1), DataByte(e.velocity));
        addSounding({time + e.duration, order, static_cast<uint8_t>(0x80 | e.channel),
                     static_cast<uint8_t>(e.data1)});
        ++noteCount;
        break;
      }
      case EventKind::Meta:
        if (e.subtype == meta::kEndOfTrack) {
          if (endOfTrack >= 0) return false;
          endOfTrack = order;
          endTime = time;
          break;
        }
        if (e.subtype != meta::kTempo && e.subtype != meta::kTimeSignature &&
            e.Payload().size() > 128 && e.subtype != sysex::kYamahaDevice) {
          return false;
        }
        [[fallthrough]];
      case EventKind::ControlChange:
      case EventKind::ProgramChange:
      case EventKind::ChannelPressure:
      case EventKind::PitchBend:
      case EventKind::PolyPressure:
      case EventKind::SysEx:
      case EventKind::SysExEscape: {
        // EncodeOne reports what it cannot write: such events take the general way.
        if (e.kind != EventKind::Meta && e.kind != EventKind::SysEx &&
            e.kind != EventKind::SysExEscape && e.channel > 15 &&
            !(e.kind == EventKind::PolyPressure && e.channel == kNoChannel)) {
          return false;
        }
        if ((e.kind == EventKind::PolyPressure || e.kind == EventKind::SysEx ||
             e.kind == EventKind::SysExEscape) && e.Payload().empty()) {
          return false;
        }
        Encoding enc;
        written = EncodeOne(e, enc) && put(time, enc.head, enc.headBytes, enc.body);
        break;
      }
      default:
        return false;
    }
    if (!written) return false;
  }
  if (first < sounding.size() && endOfTrack >= 0) offAfterEnd = true;
  if (!putOffs(INT64_MAX)) return false;
  if (endOfTrack < 0 || int64_t{kept} + noteCount > eventLimit_) return false;
  const bool endInPlace = endOfTrack == kept - 1 && !offAfterEnd;
  static constexpr uint8_t kEnd[3] = {0xFF, meta::kEndOfTrack, 0};
  if (!put(endInPlace ? endTime : previous, kEnd, 3, {})) return false;

  used = out;
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(i < static_cast<int>(tag.size()) ? tag[i] : ' ');
  }
  PutBigEndian32(static_cast<uint32_t>(used - 8), bytes + 4);
  form_ = TrackForm::Chunk;
  return true;
}

// ---- Form conversions ----

void CMidiTrack::ToNoteForm() {
  if (form_ != TrackForm::Raw) {
    ReportMdtk(mdtk::kInternal);
    return;
  }
  // Each note off closes the earliest open note on of its channel and note number, which
  // is the same pairing as letting every note on, in order, take the first free note off
  // after it; one pass with a queue per key keeps long tracks linear.
  constexpr int kKeys = 16 * 128;
  std::vector<int> head(kKeys, -1), tail(kKeys, -1);
  // Entries of note ons only, each written when its note on is met.
  std::unique_ptr<int[]> next(new int[static_cast<size_t>(eventCount_)]);
  std::unique_ptr<int64_t[]> startTime(new int64_t[static_cast<size_t>(eventCount_)]);
  std::map<std::pair<int, int>, std::vector<int>> oddKeys;  // channel or note out of range
  std::map<std::pair<int, int>, size_t> oddFront;

  int64_t time = 0;
  for (int i = 0; i < eventCount_; ++i) {
    CMidiEvent& e = Slot(i);
    time += e.delta;
    if (e.kind == EventKind::NoteOn && e.velocity == 0) e.kind = EventKind::NoteOff;
    const bool regular = e.channel < 16 && e.data1 >= 0 && e.data1 < 128;
    const int key = regular ? e.channel * 128 + e.data1 : 0;
    if (e.kind == EventKind::NoteOn) {
      e.kind = EventKind::NoteWithDuration;
      e.duration = 0;
      startTime[static_cast<size_t>(i)] = time;
      next[static_cast<size_t>(i)] = -1;
      if (regular) {
        if (tail[key] >= 0) next[static_cast<size_t>(tail[key])] = i;
        else head[key] = i;
        tail[key] = i;
      } else {
        oddKeys[{e.channel, e.data1}].push_back(i);
      }
    } else if (e.kind == EventKind::NoteOff) {
      int on = -1;
      if (regular) {
        on = head[key];
        if (on >= 0) {
          head[key] = next[static_cast<size_t>(on)];
          if (head[key] < 0) tail[key] = -1;
        }
      } else {
        auto it = oddKeys.find({e.channel, e.data1});
        if (it != oddKeys.end()) {
          size_t& front = oddFront[it->first];
          if (front < it->second.size()) on = it->second[front++];
        }
      }
      if (on >= 0) {
        const int64_t ticks = time - startTime[static_cast<size_t>(on)];
        Slot(on).duration = ClampTicks(ticks);
      }
      e.kind = EventKind::Dropped;
    }
    if ((i + 1) % kParseYieldEvents == 0) detail::YieldTrackWork();
  }
  for (int i = 0; i < eventCount_; ++i) {
    CMidiEvent& e = Slot(i);
    if (e.kind != EventKind::NoteWithDuration) continue;
    if (e.duration == 0) e.kind = EventKind::Dropped;
    else if (e.duration < 0) ReportMdtk(mdtk::kInternal);
  }
  Compact();
  // The note offs are gone: blocks past the events go back to the allocator.
  blocks_.resize((static_cast<size_t>(eventCount_) + kBlockEvents - 1) >> kBlockShift);
  form_ = TrackForm::Note;
}

void CMidiTrack::ToRawForm() {
  if (form_ != TrackForm::Note) {
    ReportMdtk(mdtk::kInternal);
    return;
  }
  RemoveWhere([](const CMidiEvent& e) {
    return e.kind == EventKind::NoteWithDuration && (e.duration == 0 || e.velocity == 0);
  });

  const int count = eventCount_;
  int notes = 0;
  bool ordered = true;
  // Whether a note off can end up after a note on of its tick, for the move rule at the
  // end: only through raw notes already in the track, notes without a positive duration
  // or the search for unordered deltas; the merge puts every other note off first.
  bool offsMayFollowOns = false;
  for (int i = 0; i < count; ++i) {
    const CMidiEvent& e = Slot(i);
    if (e.kind == EventKind::NoteWithDuration) ++notes;
    if (e.kind == EventKind::NoteOn || e.kind == EventKind::NoteOff) offsMayFollowOns = true;
    if (e.delta < 0) ordered = false;
  }
  if (!ordered) offsMayFollowOns = true;
  if (int64_t{count} + notes > eventLimit_) {
    // Not every note would get its note off; leave the notes as they are.
    ReportMdtk(mdtk::kTooMuchData);
    return;
  }

  auto makeNoteOff = [](const CMidiEvent& note) {
    CMidiEvent off;
    off.kind = EventKind::NoteOff;
    off.channel = note.channel;
    off.data1 = note.data1;
    off.velocity = 64;
    return off;
  };

  if (ordered) {
    // Each note off goes before the first event at or after its end, so at one tick the
    // note offs come first, the one of the latest-processed note first of all. A note with
    // a negative duration has its note off right after it. Merge from the back in place.
    struct Off {
      int64_t end;
      int order;  // note's index
    };
    std::vector<Off> offs;
    // Every entry is written before it is read: no need to clear them.
    std::unique_ptr<int64_t[]> times(new int64_t[static_cast<size_t>(count)]);
    offs.reserve(static_cast<size_t>(notes));
    int64_t time = 0;
    for (int i = 0; i < count; ++i) {
      CMidiEvent& e = Slot(i);
      time += e.delta;
      times[static_cast<size_t>(i)] = time;
      if (e.kind != EventKind::NoteWithDuration) continue;
      e.kind = EventKind::NoteOn;
      if (e.duration > 0) {
        offs.push_back({time + e.duration, i});
      } else {
        offsMayFollowOns = true;
      }
    }
    const auto before = [](const Off& a, const Off& b) {
      return a.end != b.end ? a.end < b.end : a.order > b.order;
    };
    // Note ends mostly come in the order of the notes (chords and overlaps make short
    // runs out of order): an insertion sort is linear then. Too many moves fall back to
    // a full sort, which gives the same order, the comparison being a total one.
    int64_t moves = 0;
    const int64_t moveBudget = 8 * static_cast<int64_t>(offs.size()) + 64;
    for (size_t i = 1; i < offs.size() && moves <= moveBudget; ++i) {
      const Off item = offs[i];
      size_t j = i;
      for (; j > 0 && before(item, offs[j - 1]); --j) offs[j] = offs[j - 1];
      offs[j] = item;
      moves += static_cast<int64_t>(i - j);
    }
    if (moves > moveBudget) std::sort(offs.begin(), offs.end(), before);
    const int total = count + notes;
    while (eventCount_ < total) {
      Grow();
      new (&Slot(eventCount_)) CMidiEvent();
      ++eventCount_;
    }
    std::unique_ptr<int64_t[]> finalTimes(new int64_t[static_cast<size_t>(total)]);
    int w = total - 1;
    int k = static_cast<int>(offs.size()) - 1;
    for (int r = count - 1; r >= 0; --r) {
      const int64_t t = times[static_cast<size_t>(r)];
      while (k >= 0 && offs[static_cast<size_t>(k)].end > t) {
        const Off& off = offs[static_cast<size_t>(k--)];
        Slot(w) = makeNoteOff(Slot(off.order));
        finalTimes[static_cast<size_t>(w--)] = off.end;
      }
      CMidiEvent& e = Slot(r);
      if (e.kind == EventKind::NoteOn && e.duration <= 0) {
        Slot(w) = makeNoteOff(e);
        finalTimes[static_cast<size_t>(w--)] = t;
      }
      if (w != r) Slot(w) = std::move(Slot(r));
      finalTimes[static_cast<size_t>(w--)] = t;
    }
    // Offs that end before every event can only come from notes, which are events, so
    // nothing is left over; the loop above fills the table exactly.
    int64_t previous = 0;
    for (int i = 0; i < total; ++i) {
      if (Slot(i).kind == EventKind::NoteOn) Slot(i).duration = 0;
      Slot(i).delta = ClampTicks(finalTimes[static_cast<size_t>(i)] - previous);
      previous = finalTimes[static_cast<size_t>(i)];
    }
  } else {
    // Deltas that go back in time: place each note off by a plain search.
    for (int i = 0; i < eventCount_; ++i) {
      CMidiEvent& note = Slot(i);
      if (note.kind != EventKind::NoteWithDuration) continue;
      note.kind = EventKind::NoteOn;
      const int64_t start = TimeOf(i);
      const int64_t end = start + std::max(note.duration, 0);
      note.duration = 0;
      CMidiEvent off = makeNoteOff(note);
      int64_t time = start;
      int j = i + 1;
      for (; j < eventCount_; ++j) {
        const int64_t t = time + Slot(j).delta;
        if (t >= end) break;
        time = t;
      }
      off.delta = ClampTicks(end - time);
      if (j < eventCount_) {
        Slot(j).delta = ClampTicks(Slot(j).delta - off.delta);
        PlaceAt(j, std::move(off));
      } else {
        PlaceAt(eventCount_, std::move(off));
      }
    }
  }

  for (int i = 0; i < eventCount_; ++i) {
    if (!Slot(i).IsEndOfTrack()) continue;
    if (i != eventCount_ - 1) {
      CMidiEvent eot = std::move(Slot(i));
      Slot(i + 1).delta = ClampTicks(int64_t{Slot(i + 1).delta} + eot.delta);
      for (int k = i; k < eventCount_ - 1; ++k) Slot(k) = std::move(Slot(k + 1));
      eot.delta = 0;
      Slot(eventCount_ - 1) = std::move(eot);
    }
    break;
  }
  form_ = TrackForm::Raw;
  if (offsMayFollowOns) MoveNoteOffsBeforeNoteOns();
}

// ---- Edits ----

int CMidiTrack::Append(CMidiEvent&& event) {
  if (!Grow()) return -1;
  ConstructLast(std::move(event));
  return eventCount_ - 1;
}

int CMidiTrack::Insert(int index, int mode, CMidiEvent event) {
  const int pos = mode == kInsertBefore ? index : index + 1;
  return PlaceAt(pos, std::move(event));
}

void CMidiTrack::Delete(int index) {
  if (index < 0 || index >= eventCount_) {
    ReportMdtk(mdtk::kInternal);
    return;
  }
  if (index + 1 < eventCount_) {
    Slot(index + 1).delta = ClampTicks(int64_t{Slot(index + 1).delta} + Slot(index).delta);
  }
  for (int k = index; k < eventCount_ - 1; ++k) Slot(k) = std::move(Slot(k + 1));
  DestroyFrom(eventCount_ - 1);
}

void CMidiTrack::Compact() {
  RemoveWhere([](const CMidiEvent& e) { return e.kind == EventKind::Dropped; });
}

void CMidiTrack::Swap(int i, int j) {
  if (i < 0 || j < 0 || i >= eventCount_ || j >= eventCount_) {
    ReportMdtk(mdtk::kInternal);
    return;
  }
  if (i != j) SwapSlots(i, j);
}

template <typename Pred>
void CMidiTrack::MoveToFrontOfTick(Pred pred) {
  // The front position is the first event of the current tick that has not been moved
  // there; swapping keeps the deltas in place, so every position keeps its time.
  int front = 0;
  for (int j = 0; j < eventCount_; ++j) {
    if (j == 0 || Slot(j).delta != 0) front = j;
    if (!pred(Slot(j))) continue;
    if (j > front) SwapSlots(j, front);
    ++front;
  }
}

void CMidiTrack::MoveNonNotesFirst() {
  if (form_ != TrackForm::Raw) {
    ReportMdtk(mdtk::kInternal);
    return;
  }
  MoveToFrontOfTick([](const CMidiEvent& e) {
    return e.kind != EventKind::NoteOn && e.kind != EventKind::NoteOff && !e.IsEndOfTrack();
  });
}

void CMidiTrack::MoveSysExFirst() {
  MoveToFrontOfTick([](const CMidiEvent& e) { return e.IsSysEx(); });
}

void CMidiTrack::MoveGmOnFirst() {
  static constexpr uint8_t kGmOn[] = {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  MoveToFrontOfTick([](const CMidiEvent& e) {
    if (!e.IsSysEx()) return false;
    std::span<const uint8_t> p = e.Payload();
    // Equal over the event's length: a shorter payload compares its own bytes only.
    if (p.empty() || p.size() > sizeof kGmOn) return false;
    return std::memcmp(p.data(), kGmOn, p.size()) == 0;
  });
}

void CMidiTrack::MoveMatchingFirst(EventKind kind, int subtype, std::string_view text) {
  MoveToFrontOfTick([&](const CMidiEvent& e) {
    if (e.kind != kind) return false;
    if (subtype != -1 && e.subtype != subtype) return false;
    if (text.empty()) return true;
    return Contains(e.PayloadText(), text);
  });
}

void CMidiTrack::MoveNoteOffsBeforeNoteOns() {
  if (form_ != TrackForm::Raw) {
    ReportMdtk(mdtk::kInternal);
    return;
  }
  // The nearest note on of the current tick; after a swap it is the position the note off
  // left, so one walk is enough.
  int lastOn = -1;
  for (int j = 0; j < eventCount_; ++j) {
    CMidiEvent& e = Slot(j);
    if (j == 0 || e.delta != 0) lastOn = -1;
    if (e.kind == EventKind::NoteOn) {
      lastOn = j;
    } else if (e.kind == EventKind::NoteOff && e.delta == 0 && lastOn >= 0) {
      SwapSlots(lastOn, j);
      lastOn = j;
    }
  }
}

void CMidiTrack::InsertAtTick(int tick, CMidiEvent event, int mode) {
  if (eventCount_ == 0) {
    if (tick >= 0) event.delta = tick;
    Append(std::move(event));
    return;
  }
  const int last = eventCount_ - 1;
  if (tick == -1) {
    event.delta = Slot(last).delta;
    Slot(last).delta = 0;
    PlaceAt(last, std::move(event));
    return;
  }
  if (tick < 0) {
    ReportMdtk(mdtk::kBadPerformanceData);
    tick = 0;
  }
  int64_t previous = 0;  // time of event i - 1
  for (int i = 0; i < last; ++i) {
    const int64_t time = previous + Slot(i).delta;
    if (time >= tick) {
      event.delta = ClampTicks(tick - previous);
      Slot(i).delta = ClampTicks(time - tick);
      int pos = PlaceAt(i, std::move(event));
      if (pos < 0 || mode == kInsertBefore) return;
      while (pos + 1 < eventCount_ && Slot(pos + 1).delta == 0 && !Slot(pos + 1).IsEndOfTrack()) {
        Swap(pos, pos + 1);
        ++pos;
      }
      return;
    }
    previous = time;
  }
  // No event before the last one is at or after the tick; `previous` is the time of the
  // next-to-last event.
  CMidiEvent& lastEvent = Slot(last);
  if (event.IsEndOfTrack()) {
    if (lastEvent.IsEndOfTrack()) {
      int64_t d = tick - previous;
      if (d < 0) {
        ReportMdtk(mdtk::kBadPerformanceData);
        d = 0;
      }
      lastEvent.delta = ClampTicks(d);
      return;
    }
    int64_t d = tick - (previous + lastEvent.delta);
    if (d < 0) {
      ReportMdtk(mdtk::kBadPerformanceData);
      d = 0;
    }
    event.delta = ClampTicks(d);
    Append(std::move(event));
    return;
  }
  event.delta = ClampTicks(tick - previous);
  lastEvent.delta = std::max(0, ClampTicks(int64_t{lastEvent.delta} - event.delta));
  PlaceAt(last, std::move(event));
}

}  // namespace vmp
