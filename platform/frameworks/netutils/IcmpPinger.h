#pragma once

#include <stop_token>
#include <string>

#include "platform/frameworks/netutils/SequentialPinger.h"

namespace platform::netutils {

// Echo requests over an unprivileged ICMP datagram socket, which Linux grants to the
// groups in net.ipv4.ping_group_range. IPv4 only.
class IcmpPinger final : public SequentialPinger {
 public:
  IcmpPinger(std::string hostName, unsigned numberOfPings, double timeout);
  ~IcmpPinger() override;

  // True when this process may open such a socket.
  static bool available();
  // ICMP pingers where the system allows them, else pingers that time a TCP connect to
  // port 80.
  static PingerFactory factoryOrConnect();

 private:
  double pingOnce(const std::stop_token& stop) override;

  const std::string hostName_;
  const double timeout_;
  unsigned short sequence_ = 0;
};

}  // namespace platform::netutils
