// Short-message packing, shared by the program and the audio module.
#include "playback/midi_port.h"

namespace vmp {

int ShortMessageLength(uint8_t status) {
  if (status < 0x80) return 0;
  if (status < 0xF0) return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
  switch (status) {
    case 0xF1:
    case 0xF3:
      return 2;
    case 0xF2:
      return 3;
    case 0xF0:
    case 0xF7:
      return 0;  // system exclusive goes as a long message
    default:
      return 1;
  }
}

int UnpackShortMessage(uint32_t packed, uint8_t out[3]) {
  const uint8_t status = static_cast<uint8_t>(packed);
  const int length = ShortMessageLength(status);
  out[0] = status;
  out[1] = static_cast<uint8_t>((packed >> 8) & 0x7F);
  out[2] = static_cast<uint8_t>((packed >> 16) & 0x7F);
  return length;
}

}  // namespace vmp
