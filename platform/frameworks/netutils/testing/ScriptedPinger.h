/*
 * Lets tests drive a Pinger by hand. No thread runs: startPingingWithCompletion() only stores the
 * completion and marks the pinger started. The test's calls to ping() and finish() then take the
 * place of real pings. Shared state sits behind one mutex, and observers and completions are
 * called after it is released, so they may query the pinger.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/frameworks/netutils/Pinger.h"

namespace platform::netutils::testing {

// A pinger whose pings the test performs: ping() counts one more and tells the
// observer, finish() calls the completion. stopPinging() finishes at once.
class ScriptedPinger final : public Pinger {
 public:
  ScriptedPinger(std::string hostName, unsigned maxPings, double timeout)
      : hostName(std::move(hostName)), timeout(timeout), maxPings_(maxPings) {}

  void startPingingWithCompletion(Completion completion) override {
    std::lock_guard lock(mutex_);
    completion_ = std::move(completion);
    started_ = true;
  }
  void stopPinging() override { finish(); }
  void observePings(PingsObserver observer) override {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
  }
  unsigned pings() const override {
    std::lock_guard lock(mutex_);
    return pings_;
  }
  unsigned maxPings() const override { return maxPings_; }
  unsigned successfulPings() const override {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  double latency() const override {
    std::lock_guard lock(mutex_);
    return latency_;
  }

  bool started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  // One more ping done, with the mean latency (seconds) so far.
  void ping(double latency, bool answered = true) {
    PingsObserver observer;
    unsigned done;
    {
      std::lock_guard lock(mutex_);
      // The latency is stored as given, not averaged, and ping() does not stop counting at
      // maxPings().
      latency_ = latency;
      done = ++pings_;
      if (answered) ++answered_;
      observer = observer_;
    }
    if (observer) observer(done);
  }
  void finish() {
    Completion completion;
    {
      std::lock_guard lock(mutex_);
      // Moving the completion out and clearing it makes it run at most once, however often
      // finish() or stopPinging() is called.
      completion = std::move(completion_);
      completion_ = nullptr;
    }
    if (completion) completion();
  }

  const std::string hostName;
  const double timeout;

 private:
  const unsigned maxPings_;
  mutable std::mutex mutex_;
  Completion completion_;
  PingsObserver observer_;
  unsigned pings_ = 0;
  unsigned answered_ = 0;
  double latency_ = 0;
  bool started_ = false;
};

}  // namespace platform::netutils::testing
