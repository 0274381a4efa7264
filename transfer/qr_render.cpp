/*
 * Draws a finished symbol as terminal text, as an SVG document or as a PNG file, all reading
 * modules through one bounds-checked lookup. Each shifts the symbol by a quiet-zone width in
 * modules. Positions in that margin or past the edge read as light, so the margin needs no drawing
 * of its own.
 */
#include "transfer/qr_render.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace vmp {
namespace {

// Any position outside 0..moduleCount-1 counts as light; this paints the quiet zone and also ends
// the SVG run scan at the right edge.
bool Dark(const CQrEncoder& qr, int x, int y) {
  return x >= 0 && y >= 0 && x < qr.moduleCount && y < qr.moduleCount && qr.modules[x][y] != 0;
}

}  // namespace

std::string QrTerminalText(const CQrEncoder& qr, bool colour, int quiet) {
  std::string out;
  const int first = -quiet, last = qr.moduleCount + quiet;  // [first, last)
  // Each output line covers rows y and y+1. With moduleCount 21 and quiet 2, y runs from -2 to 22,
  // giving 13 lines, and the lower half of the last line is past the end and stays light.
  for (int y = first; y < last; y += 2) {
    if (colour) out += "\x1b[30;47m";
    for (int x = first; x < last; ++x) {
      const bool top = Dark(qr, x, y), bottom = y + 1 < last && Dark(qr, x, y + 1);
      out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    if (colour) out += "\x1b[0m";
    out += '\n';
  }
  return out;
}

std::string QrSvgText(const CQrEncoder& qr, int quiet) {
  const int side = qr.moduleCount + 2 * quiet;
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    std::to_string(side) + " " + std::to_string(side) + "\" width=\"" +
                    std::to_string(side * 8) + "\" height=\"" + std::to_string(side * 8) +
                    "\" shape-rendering=\"crispEdges\">\n<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n<path fill=\"#000\" d=\"";
  // One horizontal run of dark modules per path segment.
  for (int y = 0; y < qr.moduleCount; ++y) {
    for (int x = 0; x < qr.moduleCount;) {
      if (!Dark(qr, x, y)) {
        ++x;
        continue;
      }
      int run = 1;
      while (Dark(qr, x + run, y)) ++run;
      // Each run becomes a closed rectangle one unit high; a run of 3 at module (5,0) with quiet 4
      // gives M9 4h3v1h-3z.
      out += "M" + std::to_string(x + quiet) + " " + std::to_string(y + quiet) + "h" + std::to_string(run) +
             "v1h-" + std::to_string(run) + "z";
      x += run;
    }
  }
  out += "\"/>\n</svg>\n";
  return out;
}

bool WriteQrPng(const CQrEncoder& qr, const std::string& path, int scale, std::string& error, int quiet) {
  if (scale < 1 || scale > 64) {
    error = "bad scale";
    return false;
  }
  const int side = (qr.moduleCount + 2 * quiet) * scale;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = "cannot write " + path;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this setjmp, so a failed allocation and any later
  // write error both end here and release the structures and the file.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    error = "cannot write " + path;
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<size_t>(side));
  for (int py = 0; py < side; ++py) {
    // Integer division maps pixels to modules; with scale 4 and quiet 4, pixels 0..15 fall in the
    // quiet zone and pixel 16 is module 0.
    for (int px = 0; px < side; ++px) row[static_cast<size_t>(px)] = Dark(qr, px / scale - quiet, py / scale - quiet) ? 0 : 255;
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered data may fail to reach the file only when it is flushed at close.
  const bool ok = std::fclose(file) == 0;
  if (!ok) error = "cannot write " + path;
  return ok;
}

}  // namespace vmp
