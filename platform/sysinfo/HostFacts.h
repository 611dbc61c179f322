#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/sysinfo/WindowServer.h"

namespace platform {

// The operating-system release as three numbers; a part the host does not tell is 0.
struct SystemVersion {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t patch = 0;

  bool operator==(const SystemVersion&) const = default;
};

// What the programs ask about the machine they run on. One implementation reads this
// host (system()); tests hand in a FakeHostFacts with the values they need.
class HostFacts {
 public:
  virtual ~HostFacts() = default;

  // The machine's hardware UUID as 36 characters, upper-case hexadecimal in the groups
  // 8-4-4-4-12; empty when the host cannot tell.
  virtual std::string hardwareUuid() const = 0;
  virtual SystemVersion systemVersion() const = 0;
  // Offset of the system time zone from UTC at `at`, in seconds, positive east of
  // Greenwich.
  virtual long timeZoneOffsetSeconds(Clock::WallTime at) const = 0;
  // The hardware model's name; never empty.
  virtual std::string machineModel() const = 0;
  // The account name of the user the process runs for, and that user's full name;
  // empty when the system does not tell.
  virtual std::string userName() const = 0;
  virtual std::string fullUserName() const = 0;
  // Whole seconds since the user last touched a keyboard or pointing device; 0 where
  // the host cannot tell.
  virtual std::int64_t hidIdleTimeSeconds() const = 0;
  virtual std::vector<Screen> screens() const = 0;
  virtual std::vector<WindowDescription> onScreenWindows() const = 0;

  // The facts of this machine, shared by the whole process.
  static std::shared_ptr<HostFacts> system();
};

}  // namespace platform
