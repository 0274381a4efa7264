// The ALSA sequencer port: a client with one output port connected to a named or numbered
// destination ("client:port"), and the listing of the ports that accept MIDI.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <mutex>

#include "playback/detail/backends.h"

namespace vmp::detail {
namespace {

constexpr const char* kClientName = "VelmorantPlayer";
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

// alsa-lib prints its own errors on stderr (a missing /dev/snd/seq on every listing); the
// port reports them through its open result instead.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

int OpenSequencer(snd_seq_t** seq) {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsaErrors); });
  return snd_seq_open(seq, "default", SND_SEQ_OPEN_OUTPUT, 0);
}

MidiOutError ErrorOf(int rc) {
  switch (-rc) {
    case ENOMEM: return MidiOutError::NoMemory;
    case EBUSY:
    case EPERM: return MidiOutError::Allocated;
    case EINVAL:
    case ENOENT:
    case ENXIO: return MidiOutError::BadDeviceId;
    default: return MidiOutError::Other;
  }
}

class CAlsaSeqPort final : public CMidiPort {
 public:
  ~CAlsaSeqPort() override { Close(); }

  bool Start(std::string_view address, MidiPortOpenResult& result) {
    const std::string text(address);
    int rc = OpenSequencer(&seq_);
    if (rc < 0) {
      seq_ = nullptr;
      return Fail(result, MidiOutError::NoMidiPort, "ALSA sequencer: ", rc);
    }
    snd_seq_set_client_name(seq_, kClientName);
    port_ = snd_seq_create_simple_port(seq_, "MIDI out",
                                       SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port_ < 0) return Fail(result, ErrorOf(port_), "ALSA sequencer port: ", port_);
    snd_seq_addr_t destination;
    rc = snd_seq_parse_address(seq_, &destination, text.c_str());
    if (rc < 0) return Fail(result, MidiOutError::BadDeviceId, "alsa:" + text + ": ", rc);
    rc = snd_seq_connect_to(seq_, port_, destination.client, destination.port);
    if (rc < 0) return Fail(result, ErrorOf(rc), "alsa:" + text + ": ", rc);
    return true;
  }

  bool SendShort(uint32_t packed) noexcept override {
    uint8_t m[3];
    const int length = UnpackShortMessage(packed, m);
    if (length == 0) return false;
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    const uint8_t channel = m[0] & 0x0F;
    switch (m[0] & 0xF0) {
      case 0x80: snd_seq_ev_set_noteoff(&ev, channel, m[1], m[2]); break;
      case 0x90: snd_seq_ev_set_noteon(&ev, channel, m[1], m[2]); break;
      case 0xA0: snd_seq_ev_set_keypress(&ev, channel, m[1], m[2]); break;
      case 0xB0: snd_seq_ev_set_controller(&ev, channel, m[1], m[2]); break;
      case 0xC0: snd_seq_ev_set_pgmchange(&ev, channel, m[1]); break;
      case 0xD0: snd_seq_ev_set_chanpress(&ev, channel, m[1]); break;
      case 0xE0: snd_seq_ev_set_pitchbend(&ev, channel, (m[1] | (m[2] << 7)) - 8192); break;
      default: return false;  // system common and real-time messages are not passed on
    }
    return Output(ev);
  }

  bool SendLong(std::span<const uint8_t> wire) noexcept override {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(wire.size()), const_cast<uint8_t*>(wire.data()));
    return Output(ev);
  }

  bool Reset() noexcept override {
    bool ok = true;
    for (uint8_t channel = 0; channel < 16; ++channel) {
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      snd_seq_ev_set_controller(&ev, channel, 123, 0);
      ok = Output(ev) && ok;
    }
    return ok;
  }

  bool Close() noexcept override {
    if (!seq_) return true;
    const bool ok = snd_seq_close(seq_) == 0;
    seq_ = nullptr;
    return ok;
  }

 private:
  bool Fail(MidiPortOpenResult& result, MidiOutError error, const std::string& what, int rc) {
    result.error = error;
    result.detail = what + snd_strerror(rc);
    Close();
    return false;
  }

  bool Output(snd_seq_event_t& ev) noexcept {
    snd_seq_ev_set_source(&ev, port_);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    return snd_seq_event_output_direct(seq_, &ev) >= 0;
  }

  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
};

}  // namespace

MidiPortOpenResult OpenAlsaSeqPort(std::string_view address) {
  MidiPortOpenResult result;
  auto port = std::make_unique<CAlsaSeqPort>();
  if (port->Start(address, result)) result.port = std::move(port);
  return result;
}

std::vector<AlsaSeqPortInfo> ListAlsaSeqPorts(std::string* error) {
  std::vector<AlsaSeqPortInfo> ports;
  snd_seq_t* seq = nullptr;
  const int rc = OpenSequencer(&seq);
  if (rc < 0) {
    if (error) *error = std::string("ALSA sequencer: ") + snd_strerror(rc);
    return ports;
  }
  const int self = snd_seq_client_id(seq);
  snd_seq_client_info_t* client;
  snd_seq_port_info_t* port;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq, client) >= 0) {
    const int id = snd_seq_client_info_get_client(client);
    if (id == SND_SEQ_CLIENT_SYSTEM || id == self) continue;
    snd_seq_port_info_set_client(port, id);
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(seq, port) >= 0) {
      const unsigned caps = snd_seq_port_info_get_capability(port);
      if ((caps & kWritable) != kWritable || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
      ports.push_back({id, snd_seq_port_info_get_port(port), snd_seq_client_info_get_name(client),
                       snd_seq_port_info_get_name(port)});
    }
  }
  snd_seq_close(seq);
  return ports;
}

}  // namespace vmp::detail
