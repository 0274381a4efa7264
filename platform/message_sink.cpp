#include "platform/message_sink.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vmp {

MessageAnswer StderrSink::Show(std::string_view text, MessageButtons) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  return MessageAnswer::Ok;
}

void StderrSink::EndProgram(uint32_t code) {
  std::fflush(nullptr);
  std::_Exit(static_cast<int>(code & 0xFF) == 0 ? 1 : static_cast<int>(code & 0xFF));
}

void StderrSink::Beep(int, int) {
  std::fputc('\a', stderr);
  std::fflush(stderr);
}

MessageAnswer RecordingSink::Show(std::string_view text, MessageButtons) {
  std::lock_guard lock(mutex_);
  texts_.emplace_back(text);
  return answer_;
}

void RecordingSink::EndProgram(uint32_t code) {
  std::lock_guard lock(mutex_);
  endCodes_.push_back(code);
}

void RecordingSink::Beep(int, int) {
  std::lock_guard lock(mutex_);
  ++beeps_;
}

int RecordingSink::BeepCount() const {
  std::lock_guard lock(mutex_);
  return beeps_;
}

std::vector<std::string> RecordingSink::Texts() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

std::vector<uint32_t> RecordingSink::EndCodes() const {
  std::lock_guard lock(mutex_);
  return endCodes_;
}

void RecordingSink::Clear() {
  std::lock_guard lock(mutex_);
  texts_.clear();
  endCodes_.clear();
  beeps_ = 0;
}

void RecordingSink::SetAnswer(MessageAnswer answer) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
}

namespace {
StderrSink& DefaultSink() {
  static StderrSink sink;
  return sink;
}
std::atomic<MessageSink*> g_sink{nullptr};
}  // namespace

MessageSink& Sink() {
  MessageSink* sink = g_sink.load(std::memory_order_acquire);
  return sink ? *sink : DefaultSink();
}

void SetSink(MessageSink* sink) { g_sink.store(sink, std::memory_order_release); }

ScopedRecordingSink::ScopedRecordingSink() : previous_(g_sink.load()) { SetSink(&sink_); }
ScopedRecordingSink::~ScopedRecordingSink() { SetSink(previous_); }

MessageAnswer ShowMessage(std::string_view text, MessageButtons buttons) {
  return Sink().Show(text, buttons);
}

const char* LookUpMessage(const ModuleTable& table, uint32_t code) {
  for (const ModuleMessage& m : table.messages) {
    if (m.code == code) return m.text;
  }
  return table.fallback;
}

std::string FormatReport(const ModuleTable& table, uint32_t code, std::string_view detail) {
  char head[32];
  std::snprintf(head, sizeof head, "%08X ", code);
  std::string text = table.tag;
  text += head;
  text += LookUpMessage(table, code);
  if (!detail.empty()) {
    text += " [";
    text += detail;
    text += ']';
  }
  return text;
}

void Report(const ModuleTable& table, uint32_t code, std::string_view detail) {
  Sink().Show(FormatReport(table, code, detail), MessageButtons::Ok);
}

}  // namespace vmp
