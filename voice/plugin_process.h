// One plug-in in a process of its own: the player starts velmorant-plughost, which loads the
// plug-in and answers requests (voice/plughost_protocol.h). A plug-in that crashes, aborts or
// hangs ends that process only; the player sees it go and the plug-in counts as stopped.
//
//   control  load, switch on and off, programs, parameters, names: a request on the socket
//            and its reply within a deadline (kLoadTimeoutMs at load, kControlTimeoutMs
//            after); a host that misses it is killed.
//   blocks   the render thread writes a block request into the shared memory (AddEvent,
//            Send) and wakes the host; the host's answer wakes the done descriptor the owner
//            gave. Neither step allocates, locks or waits.
//   watcher  a thread that waits for the process to end; when it ends unasked after a
//            successful load, the stop handler hears why.
//
// Threads: one control thread at a time (the host's UI thread, or the thread that renders
// offline); one render thread for the block requests; the watcher.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "voice/plughost_protocol.h"

namespace vmp {

// Why a load failed (each with its message, vst_host.h).
enum class PluginLoadError { None, BadChannel, NotLoadable, NoEntry, NoInstance, NotVst };

// The host program: beside the running program, else the one of the build tree, else the
// installation's.
std::string PlugHostPath();

class CPlugin {
 public:
  // A block request holds at most this many events, a block of it kMaxEvents.
  static constexpr int kMaxRequestEvents = plughost::kMaxRequestEvents;
  static constexpr int kMaxEvents = plughost::kMaxBlockEvents;
  static constexpr int kLoadTimeoutMs = 2000;
  static constexpr int kControlTimeoutMs = 2000;

  // `doneFd` is an eventfd of the owner that the host writes after each answer (and this
  // object when the host stops); the owner keeps it open while the plug-in lives.
  CPlugin(float sampleRate, int blockFrames, int doneFd);
  // Closes the plug-in (effClose in the host) and ends the host, killing it when it does
  // not end in time.
  ~CPlugin();
  CPlugin(const CPlugin&) = delete;
  CPlugin& operator=(const CPlugin&) = delete;

  // Control thread. Starts the host and loads `path` in it. On failure `detail` says why
  // (the loader's error, the reason the file was refused, how the host ended).
  PluginLoadError Load(const std::string& path, std::string& detail);
  // Called once on the watcher's thread, with a reason, when the host ends unasked after a
  // successful load. Set before Load.
  void SetStopHandler(std::function<void(const std::string& reason)> handler) { stopHandler_ = std::move(handler); }

  const plughost::LoadInfo& Info() const { return info_; }
  int BlockFrames() const { return blockFrames_; }
  float SampleRate() const { return sampleRate_; }
  int numParams = 0, numPrograms = 0, inputs = 0, outputs = 0;

  // Control thread. Requests; each returns 0 (or nothing) once the host has stopped.
  intptr_t Dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, float opt = 0.0f);
  std::string Text(int32_t opcode, int32_t index = 0);
  intptr_t CanDo(const std::string& question);
  void SetParameter(int32_t index, float value);
  float GetParameter(int32_t index);
  // Resume and start processing (true), or stop processing and suspend (false).
  void SetMains(bool on);

  // Render thread. A block request: the events (frames from its first block's start, in
  // time order; false when the request is full), then Send. Answered() holds once the
  // answer is there; TakeOutput() then gives its blocks x BlockFrames() samples (the mean of
  // the plug-in's outputs) and ends the request.
  bool AddEvent(int32_t frame, uint8_t status, uint8_t data1, uint8_t data2) noexcept;
  int PendingEvents() const noexcept { return pending_; }
  bool Send(int blocks, const plughost::Transport& transport) noexcept;
  bool InFlight() const noexcept { return inFlight_; }
  bool Answered() const noexcept;
  const float* TakeOutput() noexcept;
  // Blocks the plug-in processed in the last answer (0: it was switched off).
  int Processed() const noexcept;
  // Render thread: the host has not answered in time; it is killed and reported as hung.
  void GiveUp() noexcept;
  // The thread that renders offline: waits for the answer; false when none came within
  // `timeoutMs` (the host is then killed) or the host stopped.
  bool Wait(int timeoutMs);

  // Any thread. The host has ended: nothing reaches the plug-in any more.
  bool Stopped() const noexcept { return stopped_.load(std::memory_order_acquire); }
  // Any thread, once Stopped(): how the host ended.
  std::string StopReason() const;

 private:
  bool Exchange(plughost::Request& request, plughost::Reply& reply, int timeoutMs);
  bool Control(plughost::Request& request, plughost::Reply& reply);
  void Kill(bool hung) noexcept;
  bool WaitStopped(int timeoutMs) const;
  void Watch();
  void EndProcess();

  float sampleRate_;
  int blockFrames_;
  int doneFd_;
  std::string name_;  // the plug-in's file name, for the reasons
  plughost::LoadInfo info_{};
  std::function<void(const std::string&)> stopHandler_;

  int controlFd_ = -1, wakeFd_ = -1;
  plughost::SharedBlock* shared_ = nullptr;
  pid_t pid_ = -1;
  std::thread watcher_;
  std::atomic<bool> stopped_{false}, hung_{false}, closing_{false}, loaded_{false};
  std::mutex killMutex_;  // between Kill and the watcher's reaping
  mutable std::mutex reasonMutex_;
  std::string reason_;
  std::mutex controlMutex_;

  // Render thread.
  int pending_ = 0;
  uint32_t sentSeq_ = 0;
  bool inFlight_ = false;
};

}  // namespace vmp
