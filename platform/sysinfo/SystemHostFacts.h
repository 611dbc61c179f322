#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysinfo/HostFacts.h"

namespace platform {

// Host facts read from this Linux machine. Nothing is cached: each call reads its
// source again, so it always answers for the moment it is asked.
//
// The system version is VERSION_ID of os-release read as up to three dot-separated
// decimal numbers, major first. Each part is the decimal digits it begins with; reading
// stops after a part with anything else in it and at a part that does not begin with a
// digit (or is too large); parts not read are 0, and a fourth part is dropped:
//
//   VERSION_ID      version
//   "12"            12.0.0    (Debian)
//   "22.04"         22.4.0    (Ubuntu)
//   "3.18.4"        3.18.4    (Alpine)
//   "3.18.4.1"      3.18.4
//   "9.2-beta.1"    9.2.0
//   "rolling"       0.0.0     (also when VERSION_ID or every os-release file is missing)
//
// Callers compare these numbers as they would those of the product's first platform,
// so a Linux release whose number is below 10.10 counts as an old system there.
class SystemHostFacts final : public HostFacts {
 public:
  // Where the facts come from. Paths that are left empty are the system's own,
  // resolved under the product root at each read like the product's other fixed paths,
  // so the daemon, the agent and the tests of either read the same files.
  struct Sources {
    // Empty: "/etc/machine-id".
    std::string machineId;
    // Empty: "/etc/os-release", then "/usr/lib/os-release". The first that exists is
    // read.
    std::vector<std::string> osRelease;
    // Empty: "/sys/class/dmi/id/product_name".
    std::string dmiProductName;
    // Whose names userName() and fullUserName() give; nothing: the effective user.
    std::optional<uid_t> user;
    // Where the screens and windows come from; none: no screens, no windows.
    std::shared_ptr<const WindowServer> windowServer;
  };

  SystemHostFacts();
  explicit SystemHostFacts(Sources sources);

  // The systemd machine id written as an upper-case UUID; empty when it is missing or
  // malformed. The firmware's product UUID is not used: only root may read it, and
  // every user must get the same answer.
  std::string hardwareUuid() const override;
  SystemVersion systemVersion() const override;
  long timeZoneOffsetSeconds(Clock::WallTime at) const override;
  // The firmware's product name (DMI), or "Linux" where there is none (virtual
  // machines and containers often have none).
  std::string machineModel() const override;
  // From the password database.
  std::string userName() const override;
  std::string fullUserName() const override;
  // Always 0: on this host no input device tells an unprivileged process when it was
  // last used, so the user counts as present.
  std::int64_t hidIdleTimeSeconds() const override;
  std::vector<Screen> screens() const override;
  std::vector<WindowDescription> onScreenWindows() const override;

  // The version read from a VERSION_ID value, by the table above.
  static SystemVersion versionFromVersionId(std::string_view versionId);
  // The full name in a password entry's GECOS field: its first comma-separated field.
  static std::string fullNameFromGecos(std::string_view gecos);

 private:
  const Sources sources_;
};

}  // namespace platform
