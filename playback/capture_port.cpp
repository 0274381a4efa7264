#include "playback/capture_port.h"

namespace vmp {
namespace {

class CCapturePort final : public CMidiPort {
 public:
  bool SendShort(uint32_t packed) noexcept override {
    uint8_t wire[3];
    const int length = UnpackShortMessage(packed, wire);
    if (length == 0) return false;
    return CaptureLog().Record(CapturedMessage::Kind::Short, wire, static_cast<size_t>(length));
  }
  bool SendLong(std::span<const uint8_t> wire) noexcept override {
    return CaptureLog().Record(CapturedMessage::Kind::Long, wire.data(), wire.size());
  }
  bool Reset() noexcept override {
    return CaptureLog().Record(CapturedMessage::Kind::Reset, nullptr, 0);
  }
  bool Close() noexcept override { return CaptureLog().NoteClose(); }
};

}  // namespace

CCaptureLog::CCaptureLog() {
  entries_.reserve(kMaxMessages);
  bytes_.reserve(kMaxBytes);
}

void CCaptureLog::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  bytes_.clear();
  dropped_ = 0;
  opens_ = 0;
  closes_ = 0;
  openFailure_ = MidiOutError::None;
  failSends_ = false;
  failClose_ = false;
}

std::vector<CapturedMessage> CCaptureLog::Messages() const {
  std::lock_guard lock(mutex_);
  std::vector<CapturedMessage> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) {
    out.push_back({e.kind, {bytes_.begin() + e.offset, bytes_.begin() + e.offset + e.count}, e.time});
  }
  return out;
}

std::vector<std::vector<uint8_t>> CCaptureLog::WireMessages() const {
  std::vector<std::vector<uint8_t>> out;
  for (CapturedMessage& m : Messages()) {
    if (m.kind != CapturedMessage::Kind::Reset) out.push_back(std::move(m.bytes));
  }
  return out;
}

size_t CCaptureLog::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

int CCaptureLog::OpenCount() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

int CCaptureLog::CloseCount() const {
  std::lock_guard lock(mutex_);
  return closes_;
}

void CCaptureLog::FailOpen(MidiOutError error) {
  std::lock_guard lock(mutex_);
  openFailure_ = error;
}

void CCaptureLog::FailSends(bool fail) {
  std::lock_guard lock(mutex_);
  failSends_ = fail;
}

void CCaptureLog::FailClose(bool fail) {
  std::lock_guard lock(mutex_);
  failClose_ = fail;
}

bool CCaptureLog::Record(CapturedMessage::Kind kind, const uint8_t* bytes, size_t count) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  if (failSends_) return false;
  // Both tables were reserved at construction: staying inside them never reallocates.
  if (entries_.size() >= kMaxMessages || bytes_.size() + count > kMaxBytes) {
    ++dropped_;
    return true;
  }
  entries_.push_back({kind, static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(count), now});
  bytes_.insert(bytes_.end(), bytes, bytes + count);
  return true;
}

MidiOutError CCaptureLog::OpenFailure() const {
  std::lock_guard lock(mutex_);
  return openFailure_;
}

bool CCaptureLog::NoteOpen() {
  std::lock_guard lock(mutex_);
  if (openFailure_ != MidiOutError::None) return false;
  ++opens_;
  return true;
}

bool CCaptureLog::NoteClose() {
  std::lock_guard lock(mutex_);
  ++closes_;
  return !failClose_;
}

CCaptureLog& CaptureLog() {
  static CCaptureLog log;
  return log;
}

MidiPortOpenResult OpenCapturePort() {
  MidiPortOpenResult result;
  if (!CaptureLog().NoteOpen()) {
    result.error = CaptureLog().OpenFailure();
    return result;
  }
  result.port = std::make_unique<CCapturePort>();
  return result;
}

}  // namespace vmp
