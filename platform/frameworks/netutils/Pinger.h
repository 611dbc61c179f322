#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::netutils {

// Sends echo requests to one host, a fixed number of times, each with its own time
// limit, and averages the time of the successful ones.
class Pinger {
 public:
  using Completion = std::function<void()>;
  // Receives the new count of pings done, on the pinger's own thread.
  using PingsObserver = std::function<void(unsigned pings)>;

  virtual ~Pinger() = default;

  // Pings until maxPings() are done or stopPinging() is called, then calls
  // `completion` once. A pinger runs once.
  virtual void startPingingWithCompletion(Completion completion) = 0;
  virtual void stopPinging() = 0;
  // Set before starting; called each time pings() changes.
  virtual void observePings(PingsObserver observer) = 0;

  virtual unsigned pings() const = 0;
  virtual unsigned maxPings() const = 0;
  // How many of the pings done were answered.
  virtual unsigned successfulPings() const = 0;
  // Mean time of the successful pings, in seconds; 0 when none succeeded.
  virtual double latency() const = 0;
};

// Makes a pinger for (host name, number of pings, per-ping time limit in seconds).
using PingerFactory = std::function<std::shared_ptr<Pinger>(
    const std::string& hostName, unsigned numberOfPings, double timeout)>;

}  // namespace platform::netutils
