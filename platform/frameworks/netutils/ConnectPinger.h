#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/frameworks/netutils/Pinger.h"

namespace platform::netutils {

// A pinger that needs no privileges: each ping times a TCP connect to the host, and a
// refused connection counts as an answer, since the host replied.
class ConnectPinger final : public Pinger {
 public:
  ConnectPinger(std::string hostName, unsigned numberOfPings, double timeout,
                std::uint16_t port = 80);
  ~ConnectPinger() override;

  // A factory of pingers on the given port.
  static PingerFactory factory(std::uint16_t port = 80);

  void startPingingWithCompletion(Completion completion) override;
  void stopPinging() override;
  void observePings(PingsObserver observer) override;

  unsigned pings() const override { return pings_; }
  unsigned maxPings() const override { return maxPings_; }
  double latency() const override;

 private:
  void run(std::stop_token stop, Completion completion);
  // Seconds the connect took, or a negative value when it failed or timed out.
  double pingOnce(const std::stop_token& stop) const;

  const std::string hostName_;
  const unsigned maxPings_;
  const double timeout_;
  const std::uint16_t port_;

  std::atomic<unsigned> pings_{0};
  mutable std::mutex mutex_;
  PingsObserver observer_;
  double totalSeconds_ = 0;
  unsigned answered_ = 0;
  std::jthread thread_;
};

}  // namespace platform::netutils
