/*
 * Implements the window's message queue as a deque guarded by one mutex, with a condition variable
 * for threads that wait and an optional wake function for the front end. Post and PostReplacing
 * change the deque and copy the wake function under the lock, then notify and call the wake
 * function after the lock is released. The wake function can therefore use the queue itself
 * without locking the same non-recursive mutex twice.
 */
#include "app/message_queue.h"

#include <algorithm>

namespace vmp {

void CMessageQueue::Post(unsigned id, uintptr_t wParam, intptr_t lParam) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    messages_.push_back({id, wParam, lParam});
    // The copy is taken under the lock, so a concurrent SetWake cannot change the function while
    // it is being read.
    wake = wake_;
  }
  arrived_.notify_all();
  if (wake) wake();
}

size_t CMessageQueue::Remove(unsigned id) {
  std::lock_guard lock(mutex_);
  return std::erase_if(messages_, [id](const QueuedMessage& m) { return m.id == id; });
}

void CMessageQueue::PostReplacing(unsigned id, uintptr_t wParam, intptr_t lParam) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    // Erasing and appending under one lock means a Take on another thread never sees two messages
    // with this id.
    std::erase_if(messages_, [id](const QueuedMessage& m) { return m.id == id; });
    messages_.push_back({id, wParam, lParam});
    wake = wake_;
  }
  arrived_.notify_all();
  if (wake) wake();
}

std::optional<QueuedMessage> CMessageQueue::Take() {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) return std::nullopt;
  QueuedMessage m = messages_.front();
  messages_.pop_front();
  return m;
}

bool CMessageQueue::WaitForMessage(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups and returns true at once if a message is already
  // queued.
  return arrived_.wait_for(lock, timeout, [this] { return !messages_.empty(); });
}

size_t CMessageQueue::Size() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

void CMessageQueue::SetWake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

bool CMessageQueue::ProcessUntil(const std::function<void()>& process,
                                 const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    process();
    // Process runs before the first check, so a zero timeout still handles the queued messages
    // once.
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // Each wait lasts at most 50 ms, so a done condition that changes without a post is still
    // noticed. With 120 ms left, the waits are 50, 50, then 20.
    WaitForMessage(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - now),
                            std::chrono::milliseconds(50)));
  }
}

}  // namespace vmp
