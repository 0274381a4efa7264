// The front end's message sink: every report is shown in a modal message box on the
// window thread, whichever thread reported it; the reporting thread waits for the answer.
#pragma once

#include "platform/message_sink.h"

namespace vmp {

class QtMessageSink final : public MessageSink {
 public:
  MessageAnswer Show(std::string_view text, MessageButtons buttons) override;
  void EndProgram(uint32_t code) override;
};

}  // namespace vmp
