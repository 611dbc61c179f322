#pragma once

#include <string>
#include <vector>

#include "HostFacts.h"

namespace platform {

// Host facts read from this Linux machine. Nothing is cached: each call reads its
// source again, so it always answers for the moment it is asked.
class SystemHostFacts final : public HostFacts {
 public:
  // Where the facts come from. These are facts of the host, not files of the product,
  // so they are real system paths and never resolved under the product root.
  struct Sources {
    std::string dmiProductUuid = "/sys/class/dmi/id/product_uuid";
    std::string machineId = "/etc/machine-id";
    // The first file that exists is read.
    std::vector<std::string> osRelease = {"/etc/os-release", "/usr/lib/os-release"};
  };

  SystemHostFacts();
  explicit SystemHostFacts(Sources sources);

  // The firmware's product UUID when it is readable and set; otherwise the systemd
  // machine id written as a UUID; otherwise empty.
  std::string hardwareUuid() const override;
  // From VERSION_ID of os-release ("12" gives 12.0.0, "22.04" gives 22.4.0).
  SystemVersion systemVersion() const override;
  long timeZoneOffsetSeconds(Clock::WallTime at) const override;

 private:
  const Sources sources_;
};

}  // namespace platform
