// The capture port: records every message with the time it was sent, so that tests can check
// the exact bytes a CMidiOut puts on the wire. Opened with the port text "capture".
//
// The log has fixed capacity, reserved up front, so recording never allocates on the
// playback thread; messages past the capacity are counted and dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "playback/midi_port.h"

namespace vmp {

struct CapturedMessage {
  enum class Kind : uint8_t { Short, Long, Reset };
  Kind kind = Kind::Short;
  std::vector<uint8_t> bytes;  // the wire bytes; empty for Reset
  std::chrono::steady_clock::time_point time;
};

class CCaptureLog {
 public:
  static constexpr size_t kMaxMessages = 1 << 16;
  static constexpr size_t kMaxBytes = 1 << 20;

  CCaptureLog();

  // Any thread. Forgets every message and every armed failure.
  void Clear();
  // Any thread. The messages recorded so far, oldest first.
  std::vector<CapturedMessage> Messages() const;
  // Any thread. Only the wire bytes of short and long messages, one vector per message.
  std::vector<std::vector<uint8_t>> WireMessages() const;
  size_t Dropped() const;
  int OpenCount() const;
  int CloseCount() const;

  // Any thread. Makes later opens fail with `error` (None: they succeed again).
  void FailOpen(MidiOutError error);
  // Any thread. Makes later sends or closes report failure.
  void FailSends(bool fail);
  void FailClose(bool fail);

  // Used by the capture port.
  bool Record(CapturedMessage::Kind kind, const uint8_t* bytes, size_t count);
  MidiOutError OpenFailure() const;
  bool NoteOpen();
  bool NoteClose();

 private:
  struct Entry {
    CapturedMessage::Kind kind;
    uint32_t offset;
    uint32_t count;
    std::chrono::steady_clock::time_point time;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<uint8_t> bytes_;
  size_t dropped_ = 0;
  int opens_ = 0;
  int closes_ = 0;
  MidiOutError openFailure_ = MidiOutError::None;
  bool failSends_ = false;
  bool failClose_ = false;
};

// The process-wide log that every capture port records into.
CCaptureLog& CaptureLog();

// Opens a capture port on the process-wide log.
MidiPortOpenResult OpenCapturePort();

}  // namespace vmp
