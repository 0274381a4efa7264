/*
 * Implements CMidiEvent's payload storage, setters, bounds-checked byte access and
 * system-exclusive classification, plus Roland GS checksum and part-address helpers and the MDEV,
 * MUEV and MDSX message tables with their reporters. A payload lives either inline in store_ or in
 * a heap block whose pointer and size are packed into store_; storage_ says which. Blocks are
 * always requested as the payload length plus kPayloadPadding, so reads may run that many bytes
 * past length. Every reader stays within ReadLimit or BlockBytes, and a bad position reports MUEV
 * and yields 0 or null.
 */
#include "midi/midi_event.h"

#include <algorithm>
#include <cstring>

#include "common/services.h"
#include "midi/midi_track.h"

namespace vmp {
namespace {

constexpr ModuleMessage kMdevMessages[] = {
    {0x1D000001, "Midiのイベントデータで内部エラーが発生しました。"},
    {0x1D000002, "Midiのイベントデータで値が異常です。"},
    {0x1D000003, "Midiのイベントデータでコマンドが異常です。"},
};
constexpr ModuleTable kMdevTable{"MDEV", kMdevMessages, "MidiEventでエラーが発生しました。"};

constexpr ModuleMessage kMuevMessages[] = {
    {0x06000001,
     "イベントのデータサイズが大きすぎます。MFiの機種依存の音色設定が含まれている場合は問題ありません。"},
    {0x06000002, "イベントのデータでエラーが発生しました。"},
};
constexpr ModuleTable kMuevTable{"MUEV", kMuevMessages,
                                 "音楽データのイベントでエラーが発生しました。"};

constexpr ModuleMessage kMdsxMessages[] = {
    {0x36000001, "システムエクスクルーシブでエラーが発生しました。"},
};
constexpr ModuleTable kMdsxTable{"MDSX", kMdsxMessages,
                                 "システムエクスクルーシブで未定義のエラーが発生しました。"};

// The largest request MakeBlock serves from store_ without touching the heap.
constexpr int kInlineBlock = CMidiEvent::kInlinePayloadBytes + CMidiEvent::kPayloadPadding;

}  // namespace

const ModuleTable& MdevTable() { return kMdevTable; }
const ModuleTable& MuevTable() { return kMuevTable; }
const ModuleTable& MdsxTable() { return kMdsxTable; }
void ReportMdev(uint32_t code) { Report(kMdevTable, code); }
void ReportMuev(uint32_t code) { Report(kMuevTable, code); }
void ReportMdsx(uint32_t code) { Report(kMdsxTable, code); }

// ---- Payload storage ----
// Heap layout of store_: the block pointer (8 bytes) followed by the block size (4 bytes).

uint8_t* CMidiEvent::PayloadPointer() {
  // The heap pointer is copied out of store_ with memcpy because store_ is a byte array with no
  // alignment for a pointer.
  switch (storage_) {
    case Storage::Inline:
      return store_;
    case Storage::Heap: {
      uint8_t* p;
      std::memcpy(&p, store_, sizeof p);
      return p;
    }
    case Storage::None:
      break;
  }
  return nullptr;
}

// An inline payload always reports the whole inline block, whatever its length; only a heap block
// records its own size.
int CMidiEvent::BlockBytes() const {
  switch (storage_) {
    case Storage::Inline:
      return kInlineBlock;
    case Storage::Heap: {
      int32_t n;
      std::memcpy(&n, store_ + sizeof(uint8_t*), sizeof n);
      return n;
    }
    case Storage::None:
      break;
  }
  return 0;
}

void CMidiEvent::FreeHeap() {
  Free(PayloadPointer());
  storage_ = Storage::None;
  std::memset(store_, 0, sizeof store_);
}

// Zeroing store_ means a block later made inline starts as all zero bytes.
void CMidiEvent::FreePayload() {
  if (storage_ == Storage::Heap) Free(PayloadPointer());
  storage_ = Storage::None;
  std::memset(store_, 0, sizeof store_);
}

// Whatever payload the event held is discarded first, so a caller that needs the old bytes must
// detach or copy them beforehand, as Reserve does.
bool CMidiEvent::MakeBlock(int bytes) {
  FreePayload();
  if (bytes <= kInlineBlock) {
    storage_ = Storage::Inline;
    return true;
  }
  auto* p = static_cast<uint8_t*>(Allocate(static_cast<size_t>(bytes)));
  if (!p) return false;  // the general module has reported the memory shortage
  std::memcpy(store_, &p, sizeof p);
  int32_t n = bytes;
  std::memcpy(store_ + sizeof p, &n, sizeof n);
  storage_ = Storage::Heap;
  return true;
}

// For example, with length 3 the readable positions run to 3 + kPayloadPadding - 1, unless the
// block is smaller than that.
int64_t CMidiEvent::ReadLimit() const {
  return std::min<int64_t>(int64_t{length} + kPayloadPadding, BlockBytes());
}

// Classify reads through this, so a short message compares as zeros past its end instead of
// reading outside the block.
uint8_t CMidiEvent::ByteOrZero(int pos) const {
  if (pos < 0 || pos >= BlockBytes()) return 0;
  return Data()[pos];
}

CMidiEvent& CMidiEvent::operator=(const CMidiEvent& source) {
  if (this != &source) CopyFrom(&source);
  return *this;
}

void CMidiEvent::CopyFrom(const CMidiEvent* source) {
  if (!source) {
    ReportMdev(mdev::kInternal);
    return;
  }
  if (source == this) return;
  channel = source->channel;
  delta = source->delta;
  kind = source->kind;
  data1 = source->data1;
  duration = source->duration;
  velocity = source->velocity;
  subtype = source->subtype;
  value = source->value;
  length = source->length;
  FreePayload();
  if (!source->HasPayload()) return;
  // length can exceed the block, so only the bytes the source block actually holds are copied.
  int count = std::clamp(source->length, 0, source->BlockBytes());
  if (!MakeBlock(count + kPayloadPadding)) return;
  std::memcpy(Data(), source->Data(), static_cast<size_t>(count));
}

// ---- Setters ----

void CMidiEvent::SetControlChange(int ch, int controller, int val) {
  channel = static_cast<uint8_t>(ch);
  kind = EventKind::ControlChange;
  subtype = static_cast<uint8_t>(controller);
  value = val;
}

void CMidiEvent::SetNote(int ch, int note, int vel, int dur) {
  kind = EventKind::NoteWithDuration;
  channel = static_cast<uint8_t>(ch);
  data1 = note;
  velocity = vel;
  duration = dur;
  const uint8_t noteKind = 0x10;
  SetData(&noteKind, 1);
}

void CMidiEvent::SetTempo(int microsecondsPerQuarter) {
  kind = EventKind::Meta;
  channel = kNoChannel;
  subtype = meta::kTempo;
  value = microsecondsPerQuarter;
  // The bytes are stored big-endian; 500000 (120 BPM) gives 0x07 0xA1 0x20.
  const uint8_t bytes[3] = {static_cast<uint8_t>(microsecondsPerQuarter >> 16),
                            static_cast<uint8_t>(microsecondsPerQuarter >> 8),
                            static_cast<uint8_t>(microsecondsPerQuarter)};
  SetData(bytes, 3);
}

void CMidiEvent::SetMasterVolume(int volume) {
  kind = EventKind::SysEx;
  subtype = sysex::kMasterVolume;
  value = volume;
  // A data byte of a system-exclusive message must stay below 0x80, or the message would
  // end early when read back; `value` keeps what was asked for.
  const uint8_t vv = static_cast<uint8_t>(std::clamp(volume, 0, 127));
  // Byte 1 counts the seven bytes after it, as in a Standard MIDI File system-exclusive event, and
  // the volume sits at byte 7, where Classify reads it back.
  const uint8_t bytes[9] = {0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, vv, 0xF7};
  SetData(bytes, 9);
}

// 8192 gives value 64 and data1 0; 20000 is clamped to 16383, giving 127 and 127, and the result
// is false.
bool CMidiEvent::SetPitchBend(int value14) {
  int clamped = std::clamp(value14, 0, 16383);
  value = clamped / 128;
  data1 = clamped % 128;
  return clamped == value14;
}

// ---- Payload access ----

int CMidiEvent::SetDataOutOfLine(const uint8_t* bytes, int count) {
  // A zero count leaves the existing payload and length untouched.
  if (count == 0) return 0;
  if (count < 0 || !bytes) {
    ReportMuev(muev::kDataError);
    return 0;
  }
  if (!MakeBlock(count + kPayloadPadding)) {
    length = 0;
    return 0;
  }
  std::memcpy(Data(), bytes, static_cast<size_t>(count));
  length = count;
  // An oversized payload is still stored; the report is only a warning.
  if (count > kLargePayloadBytes) ReportMuev(muev::kDataTooLarge);
  return count;
}

// Keeps at most the old length, limited by both the old block and the new size plus padding.
void CMidiEvent::Reserve(int count) {
  if (count < 0) count = 0;
  int keep = std::clamp(length, 0, std::min(BlockBytes(), count + kPayloadPadding));
  uint8_t old[kInlineBlock];
  const uint8_t* from = nullptr;
  uint8_t* heapBlock = nullptr;
  // Inline bytes are saved on the stack, because MakeBlock's FreePayload zeroes store_ before the
  // copy back.
  if (storage_ == Storage::Inline) {
    std::memcpy(old, store_, sizeof old);
    from = old;
  } else if (storage_ == Storage::Heap) {
    // Detach the old heap block so that MakeBlock does not free it before the copy.
    heapBlock = PayloadPointer();
    from = heapBlock;
    storage_ = Storage::None;
  }
  bool made = MakeBlock(count + kPayloadPadding);
  if (made && from && keep > 0) std::memcpy(Data(), from, static_cast<size_t>(keep));
  if (heapBlock) Free(heapBlock);
}

// Positions in the padding after length are readable here.
uint8_t CMidiEvent::GetByte(int pos) const {
  if (!HasPayload() || pos < 0 || pos >= ReadLimit()) {
    ReportMuev(muev::kDataError);
    return 0;
  }
  return Data()[pos];
}

uint8_t* CMidiEvent::DataAt(int pos) {
  if (!HasPayload() || pos < 0 || pos >= ReadLimit()) {
    ReportMuev(muev::kDataError);
    return nullptr;
  }
  return Data() + pos;
}

void CMidiEvent::SetByte(int pos, uint8_t byte) {
  if (pos < 0) {
    ReportMuev(muev::kDataError);
    return;
  }
  // The block grows when pos lies past length plus padding or past the block itself; a write
  // inside the padding leaves length unchanged.
  if (pos >= int64_t{length} + kPayloadPadding || (HasPayload() && pos >= BlockBytes()))
    Reserve(pos + 1);
  if (!HasPayload()) {
    ReportMuev(muev::kDataError);
    return;
  }
  Data()[pos] = byte;
}

int CMidiEvent::CopyData(uint8_t* destination) const {
  if (!HasPayload() || !destination) {
    ReportMuev(muev::kDataError);
    return 0;
  }
  // The return value is length, which can be more than the bytes copied when length has outgrown
  // the block.
  int count = std::clamp(length, 0, BlockBytes());
  std::memcpy(destination, Data(), static_cast<size_t>(count));
  return length;
}

std::span<const uint8_t> CMidiEvent::Payload() const {
  if (!HasPayload()) return {};
  return {Data(), static_cast<size_t>(std::clamp(length, 0, BlockBytes()))};
}

std::string_view CMidiEvent::PayloadText() const {
  auto bytes = Payload();
  // The text ends at the first zero byte, or at the end of the payload when there is none.
  size_t n = 0;
  while (n < bytes.size() && bytes[n] != 0) ++n;
  return {reinterpret_cast<const char*>(bytes.data()), n};
}

// ---- System exclusive ----

int GsBlockChannel(uint8_t blockByte) {
  // Maps a GS part block's low nibble to a channel: 0 gives 9, 1 to 9 give 0 to 8, and 10 to 15
  // are kept. So 0x10 is 9, 0x11 is 0 and 0x1A is 10, the inverse of GsPartAddress.
  int block = blockByte & 0x0F;
  if (block == 0) return 9;
  if (block <= 9) return block - 1;
  return block;
}

// Positions count from F0 at 0 and the length byte at 1. subtype and channel are reset first, so a
// message that matches nothing ends as unknown and without a channel.
void CMidiEvent::Classify() {
  if (kind != EventKind::SysEx) ReportMdtk(mdtk::kInternal);
  auto b = [this](int pos) { return ByteOrZero(pos); };
  auto matches = [&b](int from, std::initializer_list<uint8_t> bytes) {
    int pos = from;
    for (uint8_t x : bytes) {
      if (b(pos++) != x) return false;
    }
    return true;
  };
  subtype = sysex::kUnknown;
  channel = kNoChannel;

  if (matches(2, {0x7F, 0x7F, 0x04, 0x01}) && b(8) == 0xF7) {
    subtype = sysex::kMasterVolume;
    value = b(7);
  } else if (matches(2, {0x7F, 0x7F, 0x04, 0x02}) && b(8) == 0xF7) {
    subtype = sysex::kMasterBalance;
    value = b(7);
  } else if (b(2) == 0x41) {
    // Address 40 00 04 is the GS master volume, with its data at byte 9.
    if (matches(3, {0x10, 0x42, 0x12, 0x40, 0x00}) && b(8) == 0x04) {
      subtype = sysex::kMasterVolume;
      value = b(9);
    } else if (matches(3, {0x10, 0x42, 0x12, 0x40})) {
      const uint8_t hi = b(7);
      const uint8_t lo = b(8);
      if (hi == 0x01) {
        // An address under 01 that is not listed keeps subtype unknown, but value still receives
        // byte 9.
        if (lo >= 0x30 && lo <= 0x35) subtype = static_cast<uint8_t>(20 + lo - 0x30);
        else if (lo == 0x37) subtype = 32;
        else if (lo >= 0x38 && lo <= 0x40) subtype = static_cast<uint8_t>(33 + lo - 0x38);
        else if (lo >= 0x50 && lo <= 0x59) subtype = static_cast<uint8_t>(48 + lo - 0x50);
        else if (lo == 0x5A) subtype = 64;
        value = b(9);
      } else if (hi == 0x02) {
        if (lo <= 0x03) subtype = static_cast<uint8_t>(65 + lo);
        value = b(9);
      } else if (hi >= 0x10 && hi <= 0x1F) {
        // Within part blocks 0x10 to 0x1F, only address 0x15 is classified, and the part's channel
        // is taken from the block byte.
        if (lo == 0x15) {
          subtype = sysex::kGsRhythmPart;
          channel = static_cast<uint8_t>(GsBlockChannel(hi));
        }
        value = b(9);
      } else if (hi >= 0x40 && hi <= 0x4F) {
        if (lo == 0x20) {
          subtype = sysex::kGsPartParameter;
          channel = static_cast<uint8_t>(GsBlockChannel(hi));
        }
        value = b(9);
      }
    } else if (matches(3, {0x10, 0x42, 0x12, 0x00, 0x00}) && b(8) == 0x7F) {
      subtype = sysex::kGsSystemMode;
    }
  } else if (matches(2, {0x7E, 0x7F, 0x09, 0x01, 0xF7})) {
    subtype = sysex::kGmSystemOn;
  } else if (matches(2, {0x43, 0x79, 0x06, 0x7F}) && b(8) == 0xF7) {
    subtype = sysex::kYamahaDevice;
  }
}

// Any meta event matches when its text contains one of these names anywhere.
bool CMidiEvent::IsSc88PortB() const {
  if (kind != EventKind::Meta) return false;
  std::string_view text = PayloadText();
  for (std::string_view name : {"SC88B", "88B", "SC-88 B", "SC-88B"}) {
    if (text.find(name) != std::string_view::npos) return true;
  }
  return false;
}

uint8_t RolandChecksum(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t x : bytes) sum += x;
  // Roland's checksum makes the summed bytes a multiple of 128; 40 00 7F 00 sums to 191, 191 % 128
  // is 63, giving 65 (0x41).
  return static_cast<uint8_t>((128 - sum % 128) % 128);
}

void GsChecksum(uint8_t* message) {
  if (!message) {
    ReportMdsx(mdsx::kError);
    return;
  }
  // Bytes 6 to 9 are the address and data in the layout Classify reads, and the checksum goes to
  // byte 10, so message needs at least 11 bytes.
  message[10] = RolandChecksum({message + 6, 4});
}

void GsPartAddress(int channel, int base, uint8_t* out) {
  if (!out || channel < 0 || channel > 15) {
    ReportMdsx(mdsx::kError);
    return;
  }
  int block;
  // With base 0x40, channel 0 gives 0x41, channel 9 gives 0x40 and channel 10 gives 0x4A, matching
  // GsBlockChannel.
  if (channel <= 8) block = base + channel + 1;
  else if (channel == 9) block = base;
  else block = base + channel;
  *out = static_cast<uint8_t>(block);
}

}  // namespace vmp
