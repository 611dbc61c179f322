/*
 * Declares FakeHostFacts, a HostFacts whose answers come from fields that a test sets through
 * matching setters. The defaults are shaped like real answers, so a test need set only the facts
 * it cares about.
 */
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
  std::string machineModel() const override;
  std::string userName() const override;
  std::string fullUserName() const override;
  std::int64_t hidIdleTimeSeconds() const override;
  std::vector<Screen> screens() const override;
  std::vector<WindowDescription> onScreenWindows() const override;

  void setHardwareUuid(std::string uuid);
  void setSystemVersion(SystemVersion version);
  void setTimeZoneOffsetSeconds(long seconds);
  void setMachineModel(std::string model);
  void setUserName(std::string name);
  void setFullUserName(std::string name);
  void setHidIdleTimeSeconds(std::int64_t seconds);
  void setScreens(std::vector<Screen> screens);
  void setOnScreenWindows(std::vector<WindowDescription> windows);

 private:
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  // The default has the 36-character upper-case 8-4-4-4-12 form that HostFacts::hardwareUuid
  // promises.
  std::string hardwareUuid_ = "00112233-4455-6677-8899-AABBCCDDEEFF";
  SystemVersion systemVersion_{12, 0, 0};
  long timeZoneOffsetSeconds_ = 0;
  // Non-empty, as HostFacts requires of machineModel.
  std::string machineModel_ = "TestMachine1,1";
  std::string userName_ = "tester";
  std::string fullUserName_ = "Test User";
  std::int64_t hidIdleTimeSeconds_ = 0;
  // Empty by default: there are no screens or windows until a test sets them.
  std::vector<Screen> screens_;
  std::vector<WindowDescription> onScreenWindows_;
};

}  // namespace platform
