#pragma once

#include <mutex>

#include "platform/sysinfo/HostFacts.h"

namespace platform {

// Host facts for tests: answers whatever the test set, the same at every instant.
// Safe to read from any thread while the test changes it.
class FakeHostFacts final : public HostFacts {
 public:
  std::string hardwareUuid() const override;
  SystemVersion systemVersion() const override;
  long timeZoneOffsetSeconds(Clock::WallTime at) const override;

  void setHardwareUuid(std::string uuid);
  void setSystemVersion(SystemVersion version);
  void setTimeZoneOffsetSeconds(long seconds);

 private:
  mutable std::mutex mutex_;
  std::string hardwareUuid_ = "00112233-4455-6677-8899-AABBCCDDEEFF";
  SystemVersion systemVersion_{12, 0, 0};
  long timeZoneOffsetSeconds_ = 0;
};

}  // namespace platform
