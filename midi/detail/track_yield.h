// The yield point of long track operations: sleeps the module's yield interval (if any)
// through the installed sleeper.
#pragma once

namespace vmp::detail {
void YieldTrackWork();
}  // namespace vmp::detail
