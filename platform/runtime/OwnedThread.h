#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace platform {

// The thread of an object that runs the object's loop and calls out of it (handlers,
// sinks, timers, completions). Such a call may drop the last reference to the object,
// whose destructor then runs on this very thread, where a join would wait for itself
// (std::thread ends the process with "Resource deadlock avoided"). So join() on the
// thread itself lets the thread go instead and marks its Owner gone: the loop asks
// gone() after each call out (and after dropping what the call captured), and when the
// owner is gone returns without touching the object again. Whatever it needs until then
// must be its own: locals, or the captures of the loop function.
class OwnedThread {
 public:
  // Handed to the loop: whether the object that owns the thread is gone.
  class Owner {
   public:
    bool gone() const { return *gone_; }

   private:
    friend class OwnedThread;
    explicit Owner(std::shared_ptr<bool> gone) : gone_(std::move(gone)) {}
    // Set and read only on the thread itself, so it needs no lock.
    std::shared_ptr<bool> gone_;
  };

  OwnedThread() = default;
  // Runs `loop` on a new thread.
  explicit OwnedThread(std::function<void(const Owner&)> loop);
  // Joins (or lets go) a thread this one still holds before taking the other's.
  OwnedThread& operator=(OwnedThread&& other) noexcept;
  OwnedThread(OwnedThread&& other) noexcept = default;
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;
  ~OwnedThread() { join(); }

  bool joinable() const { return thread_.joinable(); }
  // Waits for the thread to end; called on the thread itself, lets it go instead (see
  // above). Does nothing once the thread was joined or let go.
  void join();

 private:
  std::shared_ptr<bool> gone_;
  std::thread thread_;
};

}  // namespace platform
