// Shared by the fuzz targets: reports are expected for most inputs, so they go to a sink
// that shows nothing; readers that take a path get a scratch file removed at exit.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/message_sink.h"

namespace vmp::fuzz {

class SilentSink final : public MessageSink {
 public:
  MessageAnswer Show(std::string_view, MessageButtons) override { return MessageAnswer::Ok; }
  void EndProgram(uint32_t) override {}
};

// Installs the silent sink (once per process).
inline void SilenceReports() {
  static SilentSink sink;
  SetSink(&sink);
}

// A scratch file named after the target, made once and removed at exit.
inline const char* ScratchPath(const char* target) {
  static const std::string path = [target] {
    std::string p = std::string("/tmp/") + target + "-XXXXXX";
    int fd = mkstemp(p.data());
    if (fd < 0) std::abort();
    close(fd);
    return p;
  }();
  static const bool removeAtExit = [] {
    std::atexit([] { unlink(path.c_str()); });
    return true;
  }();
  (void)removeAtExit;
  return path.c_str();
}

}  // namespace vmp::fuzz
