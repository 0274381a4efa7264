// The front end's message sink: every report is shown in a modal message box on the
// window thread, whichever thread reported it; the reporting thread waits for the answer.
#pragma once

#include <string>
#include <string_view>

#include "platform/message_sink.h"

namespace vmp {

class QtMessageSink final : public MessageSink {
 public:
  MessageAnswer Show(std::string_view text, MessageButtons buttons) override;
  void EndProgram(uint32_t code) override;
  // QApplication::beep on the window thread (the desktop chooses the tone).
  void Beep(int frequencyHz, int durationMs) override;
};

// Asks for a file in an open or save dialog on the window thread; empty when cancelled.
// Installed as the chooser of the MIDI library (SetFileNameChooser) by the front end.
std::string QtChooseFileName(bool save, std::string_view extension, std::string_view filter);

}  // namespace vmp
