// The program icon, painted: a green note on the window's dark green. The window uses it
// at 16, 32 and 48 pixels; the installation ships it as PNG files for the desktop.
#pragma once

#include <QImage>

namespace vmp {

// The icon at `size` x `size` pixels. Needs no application object.
QImage ProgramIconImage(int size);

}  // namespace vmp
