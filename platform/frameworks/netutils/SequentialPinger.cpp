/*
 * Runs the subclass's pingOnce() repeatedly on a jthread. Under a mutex it adds up the seconds of
 * answered pings and counts them, then reports the new ping count to the observer.
 */
#include "platform/frameworks/netutils/SequentialPinger.h"

#include <utility>

namespace platform::netutils {

SequentialPinger::SequentialPinger(unsigned numberOfPings) : maxPings_(numberOfPings) {}

SequentialPinger::~SequentialPinger() { stopAndJoin(); }

void SequentialPinger::stopAndJoin() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  // A completion that drops the last reference runs this on the pinger's own thread.
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Joining from the thread itself cannot work, so the thread is detached and left to finish on
    // its own.
    thread_.detach();
  } else {
    thread_.join();
  }
}

void SequentialPinger::startPingingWithCompletion(Completion completion) {
  thread_ = std::jthread([this, completion = std::move(completion)](const std::stop_token& stop) {
    run(stop, completion);
  });
}

void SequentialPinger::stopPinging() { thread_.request_stop(); }

void SequentialPinger::observePings(PingsObserver observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

unsigned SequentialPinger::successfulPings() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

double SequentialPinger::latency() const {
  std::lock_guard lock(mutex_);
  // For example, 0.3 s in total over 3 answers gives 0.1 s.
  return answered_ == 0 ? 0 : totalSeconds_ / answered_;
}

void SequentialPinger::run(const std::stop_token& stop, const Completion& completion) {
  while (!stop.stop_requested() && pings_ < maxPings_) {
    const double seconds = pingOnce(stop);
    PingsObserver observer;
    {
      std::lock_guard lock(mutex_);
      if (seconds >= 0) {
        totalSeconds_ += seconds;
        ++answered_;
      }
      observer = observer_;
    }
    // pings_ is atomic, so pings() reads it without the mutex. The observer runs outside the lock
    // and may call the getters.
    const unsigned done = ++pings_;
    if (observer) observer(done);
  }
  if (completion) completion();
}

}  // namespace platform::netutils
