#pragma once

#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/frameworks/netutils/Pinger.h"

namespace platform::netutils {

// A pinger that sends its pings one after the other on a thread of its own; subclasses
// say how one ping is made.
class SequentialPinger : public Pinger {
 public:
  explicit SequentialPinger(unsigned numberOfPings);
  ~SequentialPinger() override;

  void startPingingWithCompletion(Completion completion) final;
  void stopPinging() final;
  void observePings(PingsObserver observer) final;

  unsigned pings() const final { return pings_; }
  unsigned maxPings() const final { return maxPings_; }
  unsigned successfulPings() const final;
  double latency() const final;

 protected:
  // Seconds one ping took, or a negative value when it failed, timed out or was stopped.
  virtual double pingOnce(const std::stop_token& stop) = 0;
  // Subclasses call this first in their destructor: the thread calls pingOnce(), which
  // must not outlive the subclass.
  void stopAndJoin();

 private:
  void run(const std::stop_token& stop, const Completion& completion);

  const unsigned maxPings_;
  std::atomic<unsigned> pings_{0};
  mutable std::mutex mutex_;
  PingsObserver observer_;
  double totalSeconds_ = 0;
  unsigned answered_ = 0;
  std::jthread thread_;
};

}  // namespace platform::netutils
