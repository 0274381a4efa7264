#include "midi/midi_event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/message_sink.h"

namespace vmp {
namespace {

using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

const std::string kMuevTooLarge =
    "MUEV06000001 イベントのデータサイズが大きすぎます。MFiの機種依存の音色設定が含まれている場合は問題ありません。";
const std::string kMuevError = "MUEV06000002 イベントのデータでエラーが発生しました。";

Bytes PayloadOf(const CMidiEvent& e) { return Bytes(e.Payload().begin(), e.Payload().end()); }

CMidiEvent SysEx(const Bytes& bytes) {
  CMidiEvent e;
  e.kind = EventKind::SysEx;
  e.SetData(bytes);
  return e;
}

TEST(MidiEvent, RecordStaysCompactAndStartsEmpty) {
  EXPECT_LE(sizeof(CMidiEvent), 40u);
  CMidiEvent e(96);
  EXPECT_EQ(e.delta, 96);
  EXPECT_EQ(e.kind, EventKind::Dropped);
  EXPECT_EQ(e.channel, 255);
  EXPECT_EQ(e.Data(), nullptr);
  EXPECT_EQ(e.length, 0);
}

TEST(MidiEvent, CopyIsDeepForInlineAndHeapPayloadsAndNullSourceIsReported) {
  for (int size : {3, 40}) {
    Bytes bytes(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
    CMidiEvent source(7);
    source.kind = EventKind::SysEx;
    source.subtype = 5;
    source.value = 99;
    source.channel = 3;
    source.SetData(bytes);
    CMidiEvent copy(source);
    source.SetByte(0, 0xEE);
    EXPECT_EQ(PayloadOf(copy), bytes) << size;
    EXPECT_EQ(copy.GetByte(size + 7), 0);
    EXPECT_EQ(copy.delta, 7);
    EXPECT_EQ(copy.subtype, 5);
    EXPECT_EQ(copy.value, 99);
    EXPECT_EQ(copy.channel, 3);
    // Moving hands the payload over and leaves the source without one.
    CMidiEvent moved(std::move(copy));
    EXPECT_EQ(PayloadOf(moved), bytes);
    EXPECT_FALSE(copy.HasPayload());
  }
  ScopedRecordingSink sink;
  CMidiEvent e(5);
  e.CopyFrom(nullptr);
  EXPECT_EQ(e.delta, 5);
  EXPECT_EQ(sink->Texts(), Texts{"MDEV1D000001 Midiのイベントデータで内部エラーが発生しました。"});
}

TEST(MidiEvent, SetDataKeepsOldPayloadOnZeroCountAndReportsLargeDataEachTime) {
  ScopedRecordingSink sink;
  CMidiEvent e;
  const Bytes small = {1, 2, 3};
  EXPECT_EQ(e.SetData(small), 3);
  EXPECT_EQ(e.SetData(nullptr, 0), 0);
  EXPECT_EQ(PayloadOf(e), small);

  Bytes big(300, 0x55);
  EXPECT_EQ(e.SetData(big), 300);
  EXPECT_EQ(e.SetData(big), 300);
  EXPECT_EQ(PayloadOf(e), big);
  EXPECT_EQ(e.length, 300);
  EXPECT_EQ(sink->Texts(), (Texts{kMuevTooLarge, kMuevTooLarge}));
  // 256 bytes is still fine.
  sink->Clear();
  e.SetData(Bytes(256, 1));
  EXPECT_TRUE(sink->Texts().empty());
}

TEST(MidiEvent, ByteAccessIsBoundedByTheEightBytePadding) {
  for (int size : {2, 100}) {  // inline and heap payloads
    ScopedRecordingSink sink;
    CMidiEvent e;
    e.SetData(Bytes(static_cast<size_t>(size), 9));
    EXPECT_EQ(e.GetByte(size - 1), 9);
    EXPECT_EQ(e.GetByte(size + 7), 0);
    EXPECT_NE(e.DataAt(size + 7), nullptr);
    EXPECT_TRUE(sink->Texts().empty());
    EXPECT_EQ(e.GetByte(size + 8), 0);
    EXPECT_EQ(e.DataAt(size + 8), nullptr);
    EXPECT_EQ(e.GetByte(-1), 0);
    EXPECT_EQ(sink->Texts(), (Texts{kMuevError, kMuevError, kMuevError})) << size;
  }
  ScopedRecordingSink sink;
  CMidiEvent none;
  uint8_t out[4] = {7, 7, 7, 7};
  EXPECT_EQ(none.GetByte(0), 0);
  EXPECT_EQ(none.CopyData(out), 0);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(sink->Texts(), (Texts{kMuevError, kMuevError}));
}

TEST(MidiEvent, SetByteGrowsTheBlockAndKeepsLength) {
  ScopedRecordingSink sink;
  CMidiEvent e;
  e.SetData(Bytes{1, 2});
  e.SetByte(1, 0x22);
  e.SetByte(50, 0x33);  // past the block: grows it, keeping the old bytes
  EXPECT_EQ(e.length, 2);
  EXPECT_EQ(e.GetByte(0), 1);
  EXPECT_EQ(e.GetByte(1), 0x22);
  e.length = 51;
  EXPECT_EQ(e.GetByte(50), 0x33);
  EXPECT_EQ(e.GetByte(49), 0);
  EXPECT_TRUE(sink->Texts().empty());
  // Without a payload a byte inside the padding has nowhere to go.
  CMidiEvent none;
  none.SetByte(0, 1);
  EXPECT_EQ(sink->Texts(), Texts{kMuevError});
  uint8_t out[60] = {};
  EXPECT_EQ(e.CopyData(out), 51);
  EXPECT_EQ(out[50], 0x33);
}

TEST(MidiEvent, ShapingSetters) {
  CMidiEvent tempo;
  tempo.SetTempo(500000);
  EXPECT_EQ(tempo.kind, EventKind::Meta);
  EXPECT_EQ(tempo.subtype, meta::kTempo);
  EXPECT_EQ(tempo.value, 500000);
  EXPECT_EQ(PayloadOf(tempo), (Bytes{0x07, 0xA1, 0x20}));

  CMidiEvent volume;
  volume.SetMasterVolume(127);
  EXPECT_EQ(volume.kind, EventKind::SysEx);
  EXPECT_EQ(volume.subtype, sysex::kMasterVolume);
  EXPECT_EQ(PayloadOf(volume), (Bytes{0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x7F, 0xF7}));
  // A volume that is no data byte keeps its value but never breaks the message.
  volume.SetMasterVolume(200);
  EXPECT_EQ(volume.value, 200);
  EXPECT_EQ(volume.GetByte(7), 0x7F);

  CMidiEvent cc;
  cc.SetControlChange(4, 7, 100);
  EXPECT_EQ(cc.kind, EventKind::ControlChange);
  EXPECT_EQ(cc.channel, 4);
  EXPECT_EQ(cc.subtype, 7);
  EXPECT_EQ(cc.value, 100);
  EXPECT_FALSE(cc.HasPayload());

  EXPECT_EQ(TimeSignatureCode(6, 8), 1544);
  EXPECT_EQ(TimeSignatureCode(4, 4), 1028);
  EXPECT_EQ(TimeSignatureCode(3, 4), 772);
}

TEST(MidiEvent, PitchBendClampsAndSplitsIntoSevenBitHalves) {
  struct Case {
    int request;
    bool inRange;
    int msb, lsb;
  } cases[] = {{8192, true, 64, 0}, {0, true, 0, 0}, {16383, true, 127, 127},
               {20000, false, 127, 127}, {-5, false, 0, 0}, {300, true, 2, 44}};
  for (const Case& c : cases) {
    CMidiEvent e;
    EXPECT_EQ(e.SetPitchBend(c.request), c.inRange) << c.request;
    EXPECT_EQ(e.value, c.msb) << c.request;
    EXPECT_EQ(e.data1, c.lsb) << c.request;
    EXPECT_EQ(e.PitchBend(), c.msb * 128 + c.lsb);
  }
}

TEST(MidiEvent, ClassifiesSystemExclusiveMessages) {
  struct Case {
    const char* name;
    Bytes bytes;
    int code, value, channel;
  } cases[] = {
      {"universal master volume", {0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x64, 0xF7}, 1, 0x64, 255},
      {"universal master balance", {0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x02, 0x00, 0x30, 0xF7}, 40, 0x30, 255},
      {"GS master volume", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x50, 0x1C, 0xF7}, 1, 0x50, 255},
      {"GM system on", {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, 9, 0, 255},
      {"GS system mode", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x00, 0x00, 0x7F, 0x00, 0x01, 0xF7}, 19, 0, 255},
      {"GS rhythm part block 9", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x19, 0x15, 0x01, 0x11, 0xF7}, 18, 1, 8},
      {"GS rhythm part block 0", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x10, 0x15, 0x01, 0x1A, 0xF7}, 18, 1, 9},
      {"GS rhythm part block A", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x0F, 0xF7}, 18, 2, 10},
      {"GS rhythm block, other byte 8", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x16, 0x05, 0x00, 0xF7}, 0, 5, 255},
      {"GS part parameter 40 42 20", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x42, 0x20, 0x03, 0x00, 0xF7}, 69, 3, 1},
      {"GS reverb 40 01 30", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x04, 0x00, 0xF7}, 20, 4, 255},
      {"GS reverb 40 01 35", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x35, 0x04, 0x00, 0xF7}, 25, 4, 255},
      {"GS 40 01 37", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x37, 0x04, 0x00, 0xF7}, 32, 4, 255},
      {"GS chorus 40 01 38", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x38, 0x04, 0x00, 0xF7}, 33, 4, 255},
      {"GS 40 01 3F shares 40", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x3F, 0x04, 0x00, 0xF7}, 40, 4, 255},
      {"GS chorus 40 01 40", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x40, 0x04, 0x00, 0xF7}, 41, 4, 255},
      {"GS delay 40 01 50", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x50, 0x04, 0x00, 0xF7}, 48, 4, 255},
      {"GS delay 40 01 59", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x59, 0x04, 0x00, 0xF7}, 57, 4, 255},
      {"GS delay 40 01 5A", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x5A, 0x04, 0x00, 0xF7}, 64, 4, 255},
      {"GS 40 01 36 has no code", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x36, 0x04, 0x00, 0xF7}, 0, 4, 255},
      {"GS equalizer 40 02 03", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x02, 0x03, 0x04, 0x00, 0xF7}, 68, 4, 255},
      {"GS equalizer 40 02 04", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x02, 0x04, 0x04, 0x00, 0xF7}, 0, 4, 255},
      {"Yamaha device", {0xF0, 0x08, 0x43, 0x79, 0x06, 0x7F, 0x01, 0x02, 0xF7}, 127, 0, 255},
      {"XG parameter", {0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, 0, 0, 255},
      {"a lone F0", {0xF0}, 0, 0, 255},
  };
  for (const Case& c : cases) {
    CMidiEvent e = SysEx(c.bytes);
    e.channel = 4;
    e.Classify();
    EXPECT_EQ(e.subtype, c.code) << c.name;
    EXPECT_EQ(e.value, c.value) << c.name;
    EXPECT_EQ(e.channel, c.channel) << c.name;
  }
  ScopedRecordingSink sink;
  CMidiEvent meta;
  meta.kind = EventKind::Meta;
  meta.Classify();
  EXPECT_EQ(sink->Texts(), Texts{"MDTK0D000001 Midiのトラックデータで内部エラーが発生しました。"});
}

TEST(MidiEvent, GsChecksumAndPartAddress) {
  uint8_t reset[] = {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0xEE, 0xF7};
  GsChecksum(reset);
  EXPECT_EQ(reset[10], 0x41);
  uint8_t wrap[] = {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x40, 0x00, 0x00, 0xEE, 0xF7};
  GsChecksum(wrap);  // 40 + 40 + 00 + 00 = 128
  EXPECT_EQ(wrap[10], 0);

  const int expected[16] = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
                            0x49, 0x40, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F};
  for (int channel = 0; channel < 16; ++channel) {
    uint8_t block = 0;
    GsPartAddress(channel, 0x40, &block);
    EXPECT_EQ(block, expected[channel]) << channel;
    EXPECT_EQ(GsBlockChannel(block), channel);
    GsPartAddress(channel, 0x10, &block);
    EXPECT_EQ(block, expected[channel] - 0x30);
  }

  ScopedRecordingSink sink;
  GsChecksum(nullptr);
  GsPartAddress(3, 0x40, nullptr);
  uint8_t untouched = 0x77;
  GsPartAddress(16, 0x40, &untouched);
  EXPECT_EQ(untouched, 0x77);
  const std::string mdsx = "MDSX36000001 システムエクスクルーシブでエラーが発生しました。";
  EXPECT_EQ(sink->Texts(), (Texts{mdsx, mdsx, mdsx}));
}

TEST(MidiEvent, RecognisesSecondPortInstrumentNames) {
  struct Case {
    std::string text;
    bool portB;
  } cases[] = {{"SC-88 B", true}, {"SC88B Piano", true}, {"SC-88B", true}, {"88B", true},
               {"SC-88 A", false}, {"Piano", false}};
  for (const Case& c : cases) {
    CMidiEvent e;
    e.kind = EventKind::Meta;
    e.subtype = meta::kInstrumentName;
    e.SetData(reinterpret_cast<const uint8_t*>(c.text.data()), static_cast<int>(c.text.size()));
    EXPECT_EQ(e.IsSc88PortB(), c.portB) << c.text;
    e.kind = EventKind::SysEx;
    EXPECT_FALSE(e.IsSc88PortB());
  }
}

TEST(MidiEvent, ReportersUseTheirTagsAndFallbacks) {
  EXPECT_EQ(FormatReport(MdevTable(), 0x1D000003), "MDEV1D000003 Midiのイベントデータでコマンドが異常です。");
  EXPECT_EQ(FormatReport(MdevTable(), 0x1D000009), "MDEV1D000009 MidiEventでエラーが発生しました。");
  EXPECT_EQ(FormatReport(MuevTable(), 0x06000003), "MUEV06000003 音楽データのイベントでエラーが発生しました。");
  EXPECT_EQ(FormatReport(MdsxTable(), 0x36000002),
            "MDSX36000002 システムエクスクルーシブで未定義のエラーが発生しました。");
}

}  // namespace
}  // namespace vmp
