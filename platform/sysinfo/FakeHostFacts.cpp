/*
 * Implements FakeHostFacts as a set of stored values behind one mutex_. Each getter returns a copy
 * of its field and each setter replaces it, both while holding the lock. A test can therefore
 * change a fact while another thread reads it.
 */
#include "platform/sysinfo/FakeHostFacts.h"

namespace platform {

std::string FakeHostFacts::hardwareUuid() const {
  // The field is copied while the lock is held, so the caller keeps a consistent string even if a
  // setter runs right after the lock is released.
  std::lock_guard lock(mutex_);
  return hardwareUuid_;
}

SystemVersion FakeHostFacts::systemVersion() const {
  std::lock_guard lock(mutex_);
  return systemVersion_;
}

// The instant is ignored: one offset answers for every time, unlike a real zone whose offset
// changes with daylight saving.
long FakeHostFacts::timeZoneOffsetSeconds(Clock::WallTime) const {
  std::lock_guard lock(mutex_);
  return timeZoneOffsetSeconds_;
}

std::string FakeHostFacts::machineModel() const {
  std::lock_guard lock(mutex_);
  return machineModel_;
}

std::string FakeHostFacts::userName() const {
  std::lock_guard lock(mutex_);
  return userName_;
}

std::string FakeHostFacts::fullUserName() const {
  std::lock_guard lock(mutex_);
  return fullUserName_;
}

std::int64_t FakeHostFacts::hidIdleTimeSeconds() const {
  std::lock_guard lock(mutex_);
  return hidIdleTimeSeconds_;
}

std::vector<Screen> FakeHostFacts::screens() const {
  std::lock_guard lock(mutex_);
  return screens_;
}

std::vector<WindowDescription> FakeHostFacts::onScreenWindows() const {
  std::lock_guard lock(mutex_);
  return onScreenWindows_;
}

void FakeHostFacts::setHardwareUuid(std::string uuid) {
  // Setters take their argument by value and move it in, so a caller passing a temporary pays no
  // copy inside the lock.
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

void FakeHostFacts::setMachineModel(std::string model) {
  std::lock_guard lock(mutex_);
  machineModel_ = std::move(model);
}

void FakeHostFacts::setUserName(std::string name) {
  std::lock_guard lock(mutex_);
  userName_ = std::move(name);
}

void FakeHostFacts::setFullUserName(std::string name) {
  std::lock_guard lock(mutex_);
  fullUserName_ = std::move(name);
}

void FakeHostFacts::setHidIdleTimeSeconds(std::int64_t seconds) {
  std::lock_guard lock(mutex_);
  hidIdleTimeSeconds_ = seconds;
}

void FakeHostFacts::setScreens(std::vector<Screen> screens) {
  std::lock_guard lock(mutex_);
  screens_ = std::move(screens);
}

void FakeHostFacts::setOnScreenWindows(std::vector<WindowDescription> windows) {
  std::lock_guard lock(mutex_);
  onScreenWindows_ = std::move(windows);
}

}  // namespace platform
