#include "platform/sysinfo/FakeHostFacts.h"

namespace platform {

std::string FakeHostFacts::hardwareUuid() const {
  std::lock_guard lock(mutex_);
  return hardwareUuid_;
}

SystemVersion FakeHostFacts::systemVersion() const {
  std::lock_guard lock(mutex_);
  return systemVersion_;
}

long FakeHostFacts::timeZoneOffsetSeconds(Clock::WallTime) const {
  std::lock_guard lock(mutex_);
  return timeZoneOffsetSeconds_;
}

void FakeHostFacts::setHardwareUuid(std::string uuid) {
  std::lock_guard lock(mutex_);
  hardwareUuid_ = std::move(uuid);
}

void FakeHostFacts::setSystemVersion(SystemVersion version) {
  std::lock_guard lock(mutex_);
  systemVersion_ = version;
}

void FakeHostFacts::setTimeZoneOffsetSeconds(long seconds) {
  std::lock_guard lock(mutex_);
  timeZoneOffsetSeconds_ = seconds;
}

}  // namespace platform
