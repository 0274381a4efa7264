// Drawings of a finished QR symbol for people and files: terminal half blocks, SVG, PNG.
// Each keeps a light quiet zone around the symbol so that readers find it.
#pragma once

#include <string>

#include "transfer/qr_encoder.h"

namespace vmp {

// Two module rows per text line with the half blocks U+2580, U+2584 and U+2588 for dark
// modules (UTF-8). `colour` adds ANSI black-on-white so that a dark terminal shows the
// symbol the right way round.
std::string QrTerminalText(const CQrEncoder& qr, bool colour, int quietModules = 2);
// An SVG document with one unit per module.
std::string QrSvgText(const CQrEncoder& qr, int quietModules = 4);
// An 8-bit grey PNG, `scale` pixels a module. False with `error` set when it cannot be
// written.
bool WriteQrPng(const CQrEncoder& qr, const std::string& path, int scale, std::string& error,
                int quietModules = 4);

}  // namespace vmp
