// The window's message queue: worker threads and playback callbacks post the user
// messages (UWM_*) with their parameters; the UI thread takes them out in order and hands
// them to the controller. A wake function tells the front end that something arrived (Qt
// queues an invocation on the window's thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <condition_variable>
#include <optional>

namespace vmp {

// User messages of the main window, numbered from WM_APP = 32768.
inline constexpr unsigned kWmApp = 32768;
inline constexpr unsigned UWM_SING_LEVEL = kWmApp + 2;
inline constexpr unsigned UWM_ARRANGED_PLAY = kWmApp + 10;
inline constexpr unsigned UWM_ARRANGED_SAVED = kWmApp + 11;
inline constexpr unsigned UWM_SING_STARTED = kWmApp + 12;
inline constexpr unsigned UWM_ARRANGED_PHONE = kWmApp + 13;
inline constexpr unsigned UWM_MEASURE_DELAY = kWmApp + 200;
inline constexpr unsigned UWM_DELAY_MEASURED = kWmApp + 201;
// The catalogue window's request to itself to start loading its list.
inline constexpr unsigned UWM_WEB_LOAD = kWmApp + 202;
inline constexpr unsigned UWM_LYRIC_TICK = kWmApp + 203;
// The wave output's "buffer done" notification.
inline constexpr unsigned kWaveBufferDone = 957;
// The platform's timer message; wParam is the timer id.
inline constexpr unsigned kWmTimer = 0x0113;

struct QueuedMessage {
  unsigned id = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

class CMessageQueue {
 public:
  // Any thread. Appends the message and calls the wake function.
  void Post(unsigned id, uintptr_t wParam = 0, intptr_t lParam = 0);
  // Any thread. Removes every queued message with this id; returns how many.
  size_t Remove(unsigned id);
  // Any thread. Removes the queued messages with this id and appends the new one in one
  // step, so that at most one of them is ever queued.
  void PostReplacing(unsigned id, uintptr_t wParam = 0, intptr_t lParam = 0);
  // UI thread. The oldest message, if any.
  std::optional<QueuedMessage> Take();
  // Any thread. Waits until a message is queued or the time has passed; true when one is.
  bool WaitForMessage(std::chrono::milliseconds timeout);
  // UI thread. Handles messages with `process` until `done` holds (true) or the time has
  // passed (false), looking again at least every 50 ms.
  bool ProcessUntil(const std::function<void()>& process, const std::function<bool()>& done,
                    std::chrono::milliseconds timeout);
  size_t Size() const;
  // Any thread. Called after every post, on the posting thread; nullptr removes it.
  void SetWake(std::function<void()> wake);

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<QueuedMessage> messages_;
  std::function<void()> wake_;
};

}  // namespace vmp
