#include "common/settings.h"

#include <cstring>
#include <span>

#include "common/services.h"
#include "platform/message_sink.h"

namespace vmp {

CConfigControl::CConfigControl(const std::string& path, void* record, size_t size,
                               const void* defaults)
    : path_(path), record_(record), size_(size) {
  if (!CanOpen(path_)) {
    std::memcpy(record_, defaults, size_);
    return;
  }
  if (FileSize(path_) >= size_) {
    std::span<uint8_t> bytes(static_cast<uint8_t*>(record_), size_);
    if (!ReadExactly(path_, bytes)) std::memcpy(record_, defaults, size_);
  } else {
    ShowMessage(kSettingsResetMessage);
    std::memcpy(record_, defaults, size_);
  }
}

CConfigControl::~CConfigControl() { Save(); }

bool CConfigControl::Save() {
  std::span<const uint8_t> bytes(static_cast<const uint8_t*>(record_), size_);
  return WriteFileAtomically(path_, bytes);
}

}  // namespace vmp
