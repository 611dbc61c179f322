#pragma once

namespace quillet {

// Changes the public address now and then on the user's request.
class IpChangeScheduler {
 public:
  virtual ~IpChangeScheduler() = default;

  virtual void scheduleIpAddressChange() = 0;
};

}  // namespace quillet
