// Arbitrary text bytes and arguments for the QR encoder. The first four bytes choose the
// level, version, allowLarger, mask and how the length is given (some out of range on
// purpose); the rest is the text. Sanitizers catch any access outside the matrix, the
// segment table and the codeword arrays; a success must leave a well-formed symbol.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "transfer/qr_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto qr = std::make_unique<vmp::CQrEncoder>();
  if (size < 4) return 0;
  const int level = static_cast<int>(data[0] % 6) - 1;     // -1..4
  const int version = static_cast<int>(data[1] % 44) - 1;  // -1..42
  const bool allowLarger = data[2] & 1;
  const int mask = static_cast<int>((data[2] >> 1) % 10) - 1;  // -1..8
  const bool explicitLength = data[3] & 1;
  // The text lives in a buffer of its own size (plus the zero a C string needs).
  std::vector<char> text(data + 4, data + size);
  text.push_back('\0');
  const int length = explicitLength ? static_cast<int>(size - 4) : 0;
  if (!qr->Encode(level, version, allowLarger, mask, text.data(), length)) return 0;
  if (qr->version < 1 || qr->version > 40 || qr->moduleCount != 4 * qr->version + 17 || qr->mask < 0 ||
      qr->mask > 7 || (mask >= 0 && qr->mask != mask)) {
    std::abort();
  }
  for (int x = 0; x < qr->moduleCount; ++x)
    for (int y = 0; y < qr->moduleCount; ++y)
      if (qr->modules[x][y] > 1) std::abort();
  return 0;
}
