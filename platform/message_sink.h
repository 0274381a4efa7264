// Where every module reporter's text goes.
//
// A reporter formats its designed text ("GENE%08X %s", "MDTK%08X %s", ...) and hands it
// to the current sink. The command line prints to stderr, the Qt front end shows a box,
// tests record the texts and the end-of-program requests and assert them.
// Texts handed to a sink are UTF-8; data stays Shift-JIS until a person reads it.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vmp {

enum class MessageButtons { Ok, OkCancel };
enum class MessageAnswer { Ok, Cancel };

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Any thread. Shows the text. An interactive front end blocks its own window thread until
  // the text is dismissed; from any other thread it queues a notice (Ok) and returns at
  // once, and waits only for the answer to a question (OkCancel).
  virtual MessageAnswer Show(std::string_view text, MessageButtons buttons) = 0;
  // Any thread. A report that ends the program calls this after Show. A front end exits
  // with the code (from a worker, once the report has been read); a test sink records it
  // and returns, so callers must cope with a return.
  virtual void EndProgram(uint32_t code) = 0;
  // Any thread. The platform's beep (a warning tone): a front end sounds it, a test counts
  // it. The default does nothing.
  virtual void Beep(int frequencyHz, int durationMs) { (void)frequencyHz, (void)durationMs; }
};

// Prints each text as one line on stderr; EndProgram exits the process.
class StderrSink final : public MessageSink {
 public:
  MessageAnswer Show(std::string_view text, MessageButtons buttons) override;
  void EndProgram(uint32_t code) override;
  // Rings the terminal bell on stderr.
  void Beep(int frequencyHz, int durationMs) override;
};

// Records texts and end requests (thread-safe). Answers Show with a fixed answer.
class RecordingSink final : public MessageSink {
 public:
  MessageAnswer Show(std::string_view text, MessageButtons buttons) override;
  void EndProgram(uint32_t code) override;
  void Beep(int frequencyHz, int durationMs) override;

  std::vector<std::string> Texts() const;
  int BeepCount() const;
  std::vector<uint32_t> EndCodes() const;
  void Clear();
  void SetAnswer(MessageAnswer answer);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  std::vector<uint32_t> endCodes_;
  int beeps_ = 0;
  MessageAnswer answer_ = MessageAnswer::Ok;
};

// The process-wide sink. Defaults to a StderrSink.
MessageSink& Sink();
// Installs a sink (nullptr restores the default). The caller keeps ownership.
void SetSink(MessageSink* sink);

// Installs a RecordingSink for the lifetime of the object (tests).
class ScopedRecordingSink {
 public:
  ScopedRecordingSink();
  ~ScopedRecordingSink();
  ScopedRecordingSink(const ScopedRecordingSink&) = delete;
  ScopedRecordingSink& operator=(const ScopedRecordingSink&) = delete;
  RecordingSink& operator*() { return sink_; }
  RecordingSink* operator->() { return &sink_; }

 private:
  RecordingSink sink_;
  MessageSink* previous_;
};

// Shows a plain text (the dialogs' message boxes).
MessageAnswer ShowMessage(std::string_view text, MessageButtons buttons = MessageButtons::Ok);

// One module's message table: the tag, its messages by code and the text for any other code.
struct ModuleMessage {
  uint32_t code;
  const char* text;
};
struct ModuleTable {
  const char* tag;
  std::span<const ModuleMessage> messages;
  const char* fallback;
};

const char* LookUpMessage(const ModuleTable& table, uint32_t code);
// "TAG%08X %s", or "TAG%08X %s [%s]" when a detail text (such as a path) is given.
std::string FormatReport(const ModuleTable& table, uint32_t code, std::string_view detail = {});
// Formats and shows the report on the current sink.
void Report(const ModuleTable& table, uint32_t code, std::string_view detail = {});

}  // namespace vmp
