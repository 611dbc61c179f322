#pragma once

#include <string>
#include <vector>

#include "platform/sysinfo/HostFacts.h"

namespace platform {

// Host facts read from this Linux machine. Nothing is cached: each call reads its
// source again, so it always answers for the moment it is asked.
class SystemHostFacts final : public HostFacts {
 public:
  // Where the facts come from.
  struct Sources {
    // Empty: "/etc/machine-id" resolved under the product root at each read, like the
    // product's other fixed paths, so the daemon and the agent read the same file.
    std::string machineId;
    // Real system paths, never under the product root. The first that exists is read.
    std::vector<std::string> osRelease = {"/etc/os-release", "/usr/lib/os-release"};
  };

  SystemHostFacts();
  explicit SystemHostFacts(Sources sources);

  // The systemd machine id written as an upper-case UUID; empty when it is missing or
  // malformed. The firmware's product UUID is not used: only root may read it, and
  // every user must get the same answer.
  std::string hardwareUuid() const override;
  // From VERSION_ID of os-release ("12" gives 12.0.0, "22.04" gives 22.4.0).
  SystemVersion systemVersion() const override;
  long timeZoneOffsetSeconds(Clock::WallTime at) const override;

 private:
  const Sources sources_;
};

}  // namespace platform
