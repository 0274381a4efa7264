// The front end's message sink: every report is shown in a modal message box on the
// window thread, whichever thread reported it.
//
// The window thread may itself be waiting for a worker (Play waits until the playback
// thread has opened its output), so a worker never waits for the window thread to show a
// notice: its text joins a queue that the window thread shows, in order, once it is back
// in its event loop, and Show returns at once. Only a question (OK/Cancel) waits for its
// answer; the window thread never waits for a thread that may ask one while it runs (the
// arrangement run), and Close answers any question still open at shutdown. The notices that
// only inform while playback starts go to the notice window instead of a box (see
// notice_window.h).
#pragma once

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/message_sink.h"

namespace vmp {

class QtMessageSink final : public MessageSink {
 public:
  // Window thread, with the application object alive.
  QtMessageSink();
  ~QtMessageSink() override;
  QtMessageSink(const QtMessageSink&) = delete;
  QtMessageSink& operator=(const QtMessageSink&) = delete;

  MessageAnswer Show(std::string_view text, MessageButtons buttons) override;
  // On the window thread the program ends at once; from a worker the end is queued behind
  // the notices (so that the report is read first) and the call returns.
  void EndProgram(uint32_t code) override;
  // QApplication::beep on the window thread (the desktop chooses the tone).
  void Beep(int frequencyHz, int durationMs) override;
  // Window thread. The event loop has ended: questions still waiting and later ones are
  // answered OK without a box; later texts go to stderr.
  void Close();
  // Notices and questions from workers not yet shown.
  size_t Pending() const;

 private:
  struct Answer {
    bool given = false;
    MessageAnswer value = MessageAnswer::Ok;
  };
  struct Item {
    QString text;
    MessageButtons buttons = MessageButtons::Ok;
    Answer* answer = nullptr;            // a worker waits for it
    std::optional<uint32_t> endProgram;  // ends the program when reached
  };

  void Enqueue(Item item);
  void ShowQueued();  // window thread

  QObject context_;  // queued calls run on the window thread and die with the sink
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<Item> items_;
  bool showing_ = false;
  bool closed_ = false;
};

// Asks for a file in an open or save dialog on the window thread; empty when cancelled.
// Installed as the chooser of the MIDI library (SetFileNameChooser) by the front end.
std::string QtChooseFileName(bool save, std::string_view extension, std::string_view filter);

}  // namespace vmp
