// One VST 2 plug-in loaded into the calling process and driven the way a host is expected
// to drive it:
//   load: the file is checked (elf_check.h) before it is mapped; the entry point gets the
//         host callback; effOpen, the sample rate and the fixed block size, then the category
//         and the usual effCanDo questions;
//   on:   effMainsChanged 1, then effStartProcess; off: effStopProcess, then
//         effMainsChanged 0 (each only when the state changes);
//   play: whole blocks of the declared size, the block's events handed over first with
//         their offsets inside it, GetTime answered for the block being rendered;
//   close: off, then effClose.
// The host callback answers the version, sample rate, block size, time, process level,
// language, vendor and the canDo questions a host is expected to answer.
//
// velmorant-plughost runs one driver per process; a benchmark drives one in its own process
// to compare. One thread calls everything; the callback finds the driver of its process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "voice/plughost_protocol.h"
#include "voice/vst_abi.h"

namespace vmp::plughost {

class CPlugDriver {
 public:
  CPlugDriver();
  ~CPlugDriver();
  CPlugDriver(const CPlugDriver&) = delete;
  CPlugDriver& operator=(const CPlugDriver&) = delete;

  // Loads the plug-in at `path` (a path, never a name for the library search) and opens it
  // for `sampleRate` and blocks of `blockFrames` (1..kMaxBlockFrames). On failure says why
  // in `why` and keeps nothing loaded.
  Status Load(const std::string& path, double sampleRate, int blockFrames, std::string& why);
  bool Loaded() const { return effect_ != nullptr; }
  const LoadInfo& Info() const { return info_; }
  int BlockFrames() const { return blockFrames_; }
  vst::Effect* Effect() const { return effect_; }

  // Dispatcher calls that pass no pointer and leave the set-up alone (programs, versions,
  // category, tail); false in `allowed` for any other opcode, which is not sent.
  intptr_t Dispatch(int32_t opcode, int32_t index, intptr_t value, float opt, bool& allowed);
  // A name query (effect, vendor, product, program, parameter): printable ASCII, at most
  // kNameBytes - 1 characters; empty for an opcode that is no name query.
  std::string GetText(int32_t opcode, int32_t index);
  intptr_t CanDo(const char* question);
  void SetParameter(int32_t index, float value);
  float GetParameter(int32_t index);
  void SetMains(bool on);
  bool MainsOn() const { return mains_; }

  // Renders `blocks` whole blocks into `mono` (the mean of the outputs, frame by frame),
  // which holds `monoFrames`; as many blocks as fit. Events are in time order, frames
  // counted from the first block's start: each goes to the block that holds it, at its
  // offset there (an earlier one, or one past a full list, at the start of the next block).
  // While the plug-in is off nothing is processed and the blocks are silent. Returns the
  // blocks processed.
  int Process(const BlockEvent* events, int count, int blocks, const Transport& transport, float* mono,
              int monoFrames);
  // Off, then effClose. The library stays mapped: the process ends soon after.
  void Close();

 private:
  static intptr_t HostCallback(vst::Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                               float opt);
  intptr_t Call(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0);
  void UpdateTime(const Transport& transport, int block);

  void* library_ = nullptr;
  vst::Effect* effect_ = nullptr;
  LoadInfo info_{};
  double sampleRate_ = 44100;
  int blockFrames_ = 512;
  bool mains_ = false;
  bool inProcess_ = false;
  std::vector<std::vector<float>> inputs_, outputs_;
  std::vector<float*> inputPointers_, outputPointers_;
  vst::Events<kMaxBlockEvents> events_;
  std::vector<vst::MidiEvent> eventStore_;
  vst::TimeInfo time_{};
};

}  // namespace vmp::plughost
