// Reads QR symbols with ZBar, the way a phone's reader would: from a grey image.
#pragma once

#include <zbar.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/qr_encoder.h"

namespace vmp::test {

using namespace zbar;

// A grey image (0 black, 255 white), rows top to bottom.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// The symbol drawn at `scale` pixels a module with a quiet zone of four modules.
inline GreyImage RenderSymbol(const CQrEncoder& qr, int scale = 3) {
  GreyImage image;
  const int side = (qr.moduleCount + 8) * scale;
  image.width = image.height = side;
  image.pixels.assign(static_cast<size_t>(side) * side, 255);
  for (int x = 0; x < qr.moduleCount; ++x)
    for (int y = 0; y < qr.moduleCount; ++y) {
      if (!qr.modules[x][y]) continue;
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx)
          image.pixels[static_cast<size_t>((4 + y) * scale + dy) * side + (4 + x) * scale + dx] = 0;
    }
  return image;
}

// The bytes of the first QR symbol ZBar finds, untouched by any character-set guess;
// nothing when it finds none.
inline std::optional<std::string> DecodeQr(const GreyImage& image) {
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
  zbar_image_t* zimage = zbar_image_create();
  zbar_image_set_format(zimage, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(zimage, static_cast<unsigned>(image.width), static_cast<unsigned>(image.height));
  zbar_image_set_data(zimage, image.pixels.data(), image.pixels.size(), nullptr);
  std::optional<std::string> result;
  if (zbar_scan_image(scanner, zimage) > 0) {
    for (const zbar_symbol_t* s = zbar_image_first_symbol(zimage); s; s = zbar_symbol_next(s)) {
      if (zbar_symbol_get_type(s) != ZBAR_QRCODE) continue;
      result = std::string(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
      break;
    }
  }
  zbar_image_destroy(zimage);
  zbar_image_scanner_destroy(scanner);
  return result;
}

}  // namespace vmp::test
