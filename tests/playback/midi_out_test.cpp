// CMidiOut over the capture port: the exact bytes on the wire, the open failures and their
// boxes, and the once-only missing-device message.
#include "playback/midi_out.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "playback/capture_port.h"

namespace vmp {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string kOpenFailedText =
    "MDCT07000001 Midiデバイスのオープンに失敗しました。連続して発生する場合は、ＰＣを再起動してください。";
const std::string kWrongParameterText = "MDCT07000005 Midiのパラメータに誤りがあります。";
const std::string kNoMidiPortText =
    "MIDI ポートが見つかりませんでした。このエラーは、マッパーがオープンされているときにだけ発生します。";

class MidiOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetMidiOutSettings();
    UseDevices("capture", {"capture"});
    CaptureLog().Clear();
    ResetMidiOutMessages();
  }
  void TearDown() override {
    SetMidiOutSettings(saved_);
    CaptureLog().Clear();
    ResetMidiOutMessages();
  }
  static void UseDevices(const std::string& mapper, std::vector<std::string> devices) {
    MidiOutSettings settings;
    settings.port = mapper;
    settings.devices = std::move(devices);
    SetMidiOutSettings(settings);
  }

  ScopedRecordingSink sink_;
  MidiOutSettings saved_;
};

TEST_F(MidiOutTest, ChannelMessagesGoOutInTheDesignedBytes) {
  struct Case {
    const char* name;
    std::function<void(CMidiOut&)> send;
    Bytes wire;
  };
  const Case cases[] = {
      {"velocity with bit 7 set is sent as 127", [](CMidiOut& m) { m.NoteOn(60, 200, 2); }, {0x92, 0x3C, 0x7F}},
      {"plain note on", [](CMidiOut& m) { m.NoteOn(64, 100, 0); }, {0x90, 0x40, 0x64}},
      {"note off has velocity 0", [](CMidiOut& m) { m.NoteOff(60, 3); }, {0x83, 0x3C, 0x00}},
      {"control change (value, controller, channel)", [](CMidiOut& m) { m.ControlChange(100, 7, 1); },
       {0xB1, 0x07, 0x64}},
      {"program change is two bytes", [](CMidiOut& m) { m.ProgramChange(5, 9); }, {0xC9, 0x05}},
      {"pitch bend packs data1 then data2", [](CMidiOut& m) { m.ShortMessage(0x40, 0x00, 0xE5); },
       {0xE5, 0x00, 0x40}},
      {"channel pressure is two bytes", [](CMidiOut& m) { m.ShortMessage(0, 0x30, 0xD0); }, {0xD0, 0x30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog().Clear();
    CMidiOut out(CMidiOut::kMidiMapper);
    ASSERT_TRUE(out.IsOpen());
    c.send(out);
    EXPECT_EQ(CaptureLog().WireMessages(), std::vector<Bytes>{c.wire});
  }
  EXPECT_TRUE(sink_->Texts().empty());
}

TEST_F(MidiOutTest, ResetsPutExactlyTheDesignedMessagesOnTheWire) {
  CMidiOut out(CMidiOut::kMidiMapper);
  out.GmSystemOn();
  EXPECT_EQ(CaptureLog().WireMessages(), (std::vector<Bytes>{{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}));

  CaptureLog().Clear();
  out.AllNotesOff();
  std::vector<Bytes> expected;
  for (uint8_t channel = 0; channel < 16; ++channel) expected.push_back({uint8_t(0xB0 + channel), 123, 0});
  EXPECT_EQ(CaptureLog().WireMessages(), expected);
}

TEST_F(MidiOutTest, SysExDropsTheCountByteOfTheStoredForm) {
  CMidiOut out(CMidiOut::kMidiMapper);
  const Bytes masterVolume = {0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x7F, 0xF7};
  out.SendSysEx(masterVolume.size(), masterVolume.data());
  // A message that does not start with F0 (an escape) goes out unchanged.
  const Bytes escape = {0xF7, 0xF8};
  out.SendSysEx(escape.size(), escape.data());
  EXPECT_EQ(CaptureLog().WireMessages(),
            (std::vector<Bytes>{{0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x7F, 0xF7}, {0xF7, 0xF8}}));
  EXPECT_TRUE(sink_->Texts().empty());
}

TEST_F(MidiOutTest, SysExBeyondTheDataBlockIsRefusedWithAMessage) {
  CMidiOut out(CMidiOut::kMidiMapper);
  Bytes full(256, 0x11);
  full[0] = 0xF7;
  out.SendSysEx(full.size(), full.data());  // exactly 256 bytes: fits
  ASSERT_EQ(CaptureLog().WireMessages().size(), 1u);
  EXPECT_EQ(CaptureLog().WireMessages()[0], full);

  CaptureLog().Clear();
  Bytes tooLong(257, 0x11);
  tooLong[0] = 0xF7;
  out.SendSysEx(tooLong.size(), tooLong.data());
  // A count of 128 or more is a multi-byte length in the stored form: not sendable.
  Bytes longCount(140, 0x11);
  longCount[0] = 0xF0;
  longCount[1] = 0x81;
  longCount[2] = 0x08;
  out.SendSysEx(longCount.size(), longCount.data());
  const Bytes truncated = {0xF0, 0x05};
  out.SendSysEx(truncated.size(), truncated.data());
  EXPECT_TRUE(CaptureLog().WireMessages().empty());
  EXPECT_EQ(sink_->Texts(), std::vector<std::string>(3, kWrongParameterText));
}

TEST_F(MidiOutTest, CloseResetsThenClosesAndSendsNothingAfterwards) {
  CMidiOut out(CMidiOut::kMidiMapper);
  out.NoteOn(60, 100, 0);
  out.Close();
  out.NoteOn(62, 100, 0);
  const auto messages = CaptureLog().Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].kind, CapturedMessage::Kind::Reset);
  EXPECT_EQ(CaptureLog().CloseCount(), 1);
  EXPECT_FALSE(out.IsOpen());
}

TEST_F(MidiOutTest, MessagesAreStampedWithTheirSendTime) {
  CMidiOut out(CMidiOut::kMidiMapper);
  const auto before = std::chrono::steady_clock::now();
  out.NoteOn(60, 100, 0);
  const auto after = std::chrono::steady_clock::now();
  const auto messages = CaptureLog().Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_GE(messages[0].time, before);
  EXPECT_LE(messages[0].time, after);
}

TEST_F(MidiOutTest, FailuresOfTheOpenPortReportTheirCodes) {
  CMidiOut out(CMidiOut::kMidiMapper);
  CaptureLog().FailSends(true);
  out.ProgramChange(1, 0);
  out.NoteOn(60, 100, 0);  // short-message results are not checked
  CaptureLog().FailSends(false);
  CaptureLog().FailClose(true);
  out.Close();
  EXPECT_EQ(sink_->Texts(), (std::vector<std::string>{
                                "MDCT07000003 Midiデバイスで音色を変更できませんでした。",
                                "MDCT07000002 Midiデバイスのクローズに失敗しました。"}));
}

TEST_F(MidiOutTest, AFailedOpenShowsTheSystemsReasonThenTheOpenFailure) {
  const std::pair<MidiOutError, std::string> reasons[] = {
      {MidiOutError::BadDeviceId, "指定されたデバイス識別子は範囲外です。"},
      {MidiOutError::Allocated, "指定されたリソースは既に割り当てられています。"},
      {MidiOutError::NoMemory, "システムはメモリを割り当てられないか、またはロックできません。"},
      {MidiOutError::InvalidParameter, "指定されたポインタまたは構造体は無効です。"},
      {MidiOutError::NoMidiPort, kNoMidiPortText},
      {MidiOutError::Other, ""},
  };
  for (const auto& [error, text] : reasons) {
    SCOPED_TRACE(text);
    sink_->Clear();
    CaptureLog().Clear();
    CaptureLog().FailOpen(error);
    // The mapper fails, device 0 (also the capture port) fails too.
    CMidiOut out(CMidiOut::kMidiMapper);
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(sink_->Texts(), (std::vector<std::string>{text, kOpenFailedText}));
  }
}

TEST_F(MidiOutTest, TheMapperFallsBackToDeviceZeroAfterShowingTheReason) {
  UseDevices("none", {"capture"});
  CMidiOut out(CMidiOut::kMidiMapper);
  ASSERT_TRUE(out.IsOpen());
  out.NoteOn(60, 100, 0);
  EXPECT_EQ(sink_->Texts(), std::vector<std::string>{kNoMidiPortText});
  EXPECT_EQ(CaptureLog().WireMessages().size(), 1u);
}

TEST_F(MidiOutTest, ANumberedDeviceThatFailsHasNoFallback) {
  UseDevices("capture", {"capture"});
  CMidiOut out(3);
  EXPECT_FALSE(out.IsOpen());
  EXPECT_EQ(sink_->Texts(),
            (std::vector<std::string>{"指定されたデバイス識別子は範囲外です。", kOpenFailedText}));
  EXPECT_EQ(CaptureLog().OpenCount(), 0);
}

TEST_F(MidiOutTest, WithNoDeviceTheOpenFailureIsShownOncePerRun) {
  UseDevices("capture", {});
  CMidiOut first(CMidiOut::kMidiMapper);
  CMidiOut second(CMidiOut::kMidiMapper);
  EXPECT_FALSE(first.IsOpen());
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(sink_->Texts(), std::vector<std::string>{kOpenFailedText});
  EXPECT_EQ(CaptureLog().OpenCount(), 0);

  ResetMidiOutMessages();
  CMidiOut third(CMidiOut::kMidiMapper);
  EXPECT_EQ(sink_->Texts().size(), 2u);
}

TEST_F(MidiOutTest, AnUnknownPortNameIsABadDeviceId) {
  MidiPortOpenResult result = OpenMidiPort("speaker", GetMidiOutSettings());
  EXPECT_FALSE(result.port);
  EXPECT_EQ(result.error, MidiOutError::BadDeviceId);
  EXPECT_EQ(MidiOutErrorText(result.error, result.detail),
            "指定されたデバイス識別子は範囲外です。 [unknown port: speaker]");
}

}  // namespace
}  // namespace vmp
