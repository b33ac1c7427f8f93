// A lock held only for a few instructions (counts, list links), as the kernel's spin locks are:
// taken with one atomic exchange and given back with a plain store. A waiter gives up the
// processor while the lock is held, so that a holder that was preempted gets on.
#pragma once

#include <atomic>
#include <thread>

namespace platform::kernel {

class SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void lock() {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      while (locked_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

}  // namespace platform::kernel
