#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "platform/frameworks/netutils/SequentialPinger.h"

namespace platform::netutils {

// A pinger that needs no privileges: each ping times a TCP connect to the host, and a
// refused connection counts as an answer, since the host replied.
class ConnectPinger final : public SequentialPinger {
 public:
  ConnectPinger(std::string hostName, unsigned numberOfPings, double timeout,
                std::uint16_t port = 80);
  ~ConnectPinger() override;

  // A factory of pingers on the given port.
  static PingerFactory factory(std::uint16_t port = 80);

 private:
  double pingOnce(const std::stop_token& stop) override;

  const std::string hostName_;
  const double timeout_;
  const std::uint16_t port_;
};

}  // namespace platform::netutils
