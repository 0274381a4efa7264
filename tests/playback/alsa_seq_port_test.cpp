// The ALSA sequencer port. Where the kernel's sequencer is present, a receiving client of
// the test's own takes what the port sends; without it, opening and listing fail cleanly.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <vector>

#include "playback/midi_port.h"

namespace vmp {
namespace {

// A client with one writable port that records what arrives.
class Receiver {
 public:
  Receiver() {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
      seq_ = nullptr;
      return;
    }
    snd_seq_set_client_name(seq_, "vmp-test-receiver");
    port_ = snd_seq_create_simple_port(seq_, "in",
                                       SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  }
  ~Receiver() {
    if (seq_) snd_seq_close(seq_);
  }
  bool Ready() const { return seq_ && port_ >= 0; }
  int Client() const { return snd_seq_client_id(seq_); }
  int Port() const { return port_; }

  // Waits up to a second for `count` events.
  std::vector<snd_seq_event_t> Take(size_t count) {
    std::vector<snd_seq_event_t> events;
    std::vector<uint8_t> sysex;
    for (int waits = 0; events.size() < count && waits < 100;) {
      snd_seq_event_t* ev = nullptr;
      if (snd_seq_event_input(seq_, &ev) < 0 || !ev) {
        pollfd fd{};
        snd_seq_poll_descriptors(seq_, &fd, 1, POLLIN);
        poll(&fd, 1, 10);
        ++waits;
        continue;
      }
      if (ev->type == SND_SEQ_EVENT_PORT_SUBSCRIBED || ev->type == SND_SEQ_EVENT_PORT_UNSUBSCRIBED) {
        continue;
      }
      if (ev->type == SND_SEQ_EVENT_SYSEX) {
        const auto* data = static_cast<const uint8_t*>(ev->data.ext.ptr);
        sysexBytes.assign(data, data + ev->data.ext.len);
      }
      events.push_back(*ev);
    }
    return events;
  }
  std::vector<uint8_t> sysexBytes;

 private:
  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
};

bool SequencerPresent() {
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) return false;
  snd_seq_close(seq);
  return true;
}

TEST(AlsaSeqPort, WithoutTheSequencerOpeningAndListingFailWithTheReason) {
  if (SequencerPresent()) GTEST_SKIP() << "this machine has an ALSA sequencer";
  const MidiPortOpenResult result = OpenMidiPort("alsa:20:0", MidiOutSettings{});
  EXPECT_EQ(result.port, nullptr);
  EXPECT_EQ(result.error, MidiOutError::NoMidiPort);
  EXPECT_EQ(result.detail.rfind("ALSA sequencer: ", 0), 0u) << result.detail;
  std::string error;
  EXPECT_TRUE(ListAlsaSeqOutputPorts(&error).empty());
  EXPECT_FALSE(error.empty());
}

TEST(AlsaSeqPort, DeliversChannelMessagesSysExAndTheResetToTheNamedPort) {
  if (!SequencerPresent()) GTEST_SKIP() << "no ALSA sequencer on this machine";
  Receiver receiver;
  ASSERT_TRUE(receiver.Ready());

  const auto ports = ListAlsaSeqOutputPorts();
  EXPECT_TRUE(std::any_of(ports.begin(), ports.end(), [&](const AlsaSeqPortInfo& p) {
    return p.client == receiver.Client() && p.port == receiver.Port() &&
           p.clientName == "vmp-test-receiver";
  }));

  const std::string address =
      "alsa:" + std::to_string(receiver.Client()) + ":" + std::to_string(receiver.Port());
  MidiPortOpenResult opened = OpenMidiPort(address, MidiOutSettings{});
  ASSERT_NE(opened.port, nullptr) << opened.detail;
  CMidiPort& port = *opened.port;

  EXPECT_TRUE(port.SendShort(0x90 | 3 | 60 << 8 | 100 << 16));
  EXPECT_TRUE(port.SendShort(0xB0 | 1 | 7 << 8 | 90 << 16));
  EXPECT_TRUE(port.SendShort(0xC0 | 9 | 5 << 8));
  EXPECT_TRUE(port.SendShort(0xE0 | 2 | 0x00 << 8 | 0x40 << 16));
  const std::vector<uint8_t> gsReset = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
  EXPECT_TRUE(port.SendLong(gsReset));
  EXPECT_FALSE(port.SendShort(0xF8));  // real-time messages are not passed on

  const auto events = receiver.Take(5);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].type, SND_SEQ_EVENT_NOTEON);
  EXPECT_EQ(events[0].data.note.channel, 3);
  EXPECT_EQ(events[0].data.note.note, 60);
  EXPECT_EQ(events[0].data.note.velocity, 100);
  EXPECT_EQ(events[1].type, SND_SEQ_EVENT_CONTROLLER);
  EXPECT_EQ(events[1].data.control.param, 7u);
  EXPECT_EQ(events[1].data.control.value, 90);
  EXPECT_EQ(events[2].type, SND_SEQ_EVENT_PGMCHANGE);
  EXPECT_EQ(events[2].data.control.value, 5);
  EXPECT_EQ(events[3].type, SND_SEQ_EVENT_PITCHBEND);
  EXPECT_EQ(events[3].data.control.value, 0);  // 0x2000, the centre
  EXPECT_EQ(events[4].type, SND_SEQ_EVENT_SYSEX);
  EXPECT_EQ(receiver.sysexBytes, gsReset);

  // Reset: All Notes Off on every channel.
  EXPECT_TRUE(port.Reset());
  const auto reset = receiver.Take(16);
  ASSERT_EQ(reset.size(), 16u);
  for (size_t c = 0; c < reset.size(); ++c) {
    EXPECT_EQ(reset[c].type, SND_SEQ_EVENT_CONTROLLER);
    EXPECT_EQ(reset[c].data.control.channel, c);
    EXPECT_EQ(reset[c].data.control.param, 123u);
  }
  EXPECT_TRUE(port.Close());
}

TEST(AlsaSeqPort, AnAddressNobodyHoldsIsRefused) {
  if (!SequencerPresent()) GTEST_SKIP() << "no ALSA sequencer on this machine";
  for (const char* address : {"alsa:no-such-client:0", "alsa:250:7"}) {
    const MidiPortOpenResult result = OpenMidiPort(address, MidiOutSettings{});
    EXPECT_EQ(result.port, nullptr) << address;
    EXPECT_NE(result.error, MidiOutError::None) << address;
    EXPECT_NE(result.detail.find(address), std::string::npos) << result.detail;
  }
}

}  // namespace
}  // namespace vmp
