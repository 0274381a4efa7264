// The state of the recording test plug-in, as the tests read it through the effect's
// `object` pointer.
#pragma once

#include <cstdint>

#include "voice/vst_abi.h"

namespace vmp::test {

struct RecordedEvent {
  int block;        // processReplacing calls before it arrived
  int deltaFrames;
  uint8_t data[3];
};

struct TestPluginState {
  vst::Effect effect{};
  vst::HostCallback host = nullptr;
  // Answers of the host callback asked at effOpen.
  intptr_t hostVersion = -1, hostLanguage = -1, canSendEvents = -1, canSendMidi = -1,
           canSupplyIdle = -1, canOther = -1, otherOpcode = -1;
  int opened = 0;
  float sampleRate = 0;
  intptr_t blockSize = 0;
  intptr_t mains = -1;
  intptr_t program = -1;
  int blocks = 0;
  int lastFrames = 0;
  // Every output sample is this value (parameter 0 sets it to (v - 0.5) * 4).
  float level = 0.0f;
  static constexpr int kMaxRecords = 65536;
  int recordCount = 0;
  RecordedEvent records[kMaxRecords];
};

}  // namespace vmp::test
