#include "app/activity_indicator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/random.h"

namespace vmp {
namespace {

void SetPixel(std::vector<uint32_t>& pixels, int width, int height, double x, double y, Rgb c) {
  const int px = static_cast<int>(std::lround(x));
  const int py = static_cast<int>(std::lround(y));
  if (px < 0 || py < 0 || px >= width || py >= height) return;
  pixels[static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)] =
      c.Packed();
}

void Dot(std::vector<uint32_t>& pixels, int width, int height, double degrees, double radius,
         Rgb c) {
  const double a = degrees * std::numbers::pi / 180.0;
  SetPixel(pixels, width, height, width / 2.0 + radius * std::cos(a),
           height / 2.0 + radius * std::sin(a), c);
}

Rgb Scaled(Rgb c, double factor) {
  return {static_cast<int>(c.r * factor), static_cast<int>(c.g * factor),
          static_cast<int>(c.b * factor)};
}

int Cap(int v) { return std::min(v, 255); }

}  // namespace

Rgb DoubledColour(Rgb base) {
  auto twice = [](int v) { return v >= 128 ? 255 : v * 2; };
  return {twice(base.r), twice(base.g), twice(base.b)};
}

int ActivityIndicator::HeadAngle(double phase) {
  const int h = static_cast<int>(180.0 - phase / 100.0 * 360.0) % 360;
  return h < 0 ? h + 360 : h;
}

void ActivityIndicator::Draw(std::vector<uint32_t>& pixels, int width, int height) const {
  if (width <= 0 || height <= 0) return;
  pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), base_.Packed());
  const double phase = phase_.load();
  const int state = state_.load();
  if (state == 1) {
    const int head = HeadAngle(phase);
    for (int a = 0; a <= 357; a += 3) {
      int d = a - head;
      if (d > 180) d -= 360;
      Rgb c;
      if (d >= 0 && d <= 60) {
        c = {Cap((64 + RandomBetween(random_, 0, 64)) * (60 - d) / 60),
             Cap((200 + RandomBetween(random_, 0, 64)) * (60 - d) / 60),
             Cap((0 + RandomBetween(random_, 0, 64)) * (60 - d) / 60)};
      } else {
        c = {Cap(64 + RandomBetween(random_, 0, 64)), Cap(RandomBetween(random_, 0, 64)), Cap(RandomBetween(random_, 0, 64))};
      }
      Dot(pixels, width, height, a, 14.5, Scaled(c, 0.8));
      Dot(pixels, width, height, a, 15.5, Scaled(c, 0.8));
      Dot(pixels, width, height, a, 15.0, c);
    }
    if (static_cast<int>(phase) % 30 > 15) {
      const int radius = std::max(width / 4 - 2, 1);
      const Rgb disc = DoubledColour(base_);
      const double cx = width / 2.0, cy = height / 2.0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
          if (dx * dx + dy * dy <= double(radius) * radius) {
            pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                disc.Packed();
          }
        }
      }
    }
  } else if (state == 2) {
    const int r = std::max(static_cast<int>(phase) % 100 * 30 / 100, 1);
    const int step = std::max(360 / r / 4, 1);
    const Rgb bases{64, 200, 0};
    for (int a = 0; a < 360; a += step) {
      Dot(pixels, width, height, a, (r + 1) / 2.0, Scaled(bases, 0.8));
      Dot(pixels, width, height, a, r / 2.0, bases);
    }
  }
}

}  // namespace vmp
