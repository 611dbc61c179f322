#pragma once

namespace platform::frameworks::keychain {

// When a written item may be read. The numbers are the ones callers pass.
enum class KeychainAvailability : int {
  kWhenUnlocked = 0,
  kAfterFirstUnlock = 1,
  kAfterFirstUnlockThisDeviceOnly = 2,
};

// Whether a written item may travel to the user's other devices.
enum class KeychainReplication : int {
  kSynchronizable = 0,
  kThisDeviceOnly = 1,
};

}  // namespace platform::frameworks::keychain
