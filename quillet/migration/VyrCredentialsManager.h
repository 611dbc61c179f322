#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {
class UserDefaults;
namespace keychain {
class Keychain;
}
}  // namespace platform

namespace quillet::migration {

// Finds and removes the earlier version's account: its name in the old defaults suite,
// its password in the user's keychain under one of two service names.
class VyrCredentialsManager {
 public:
  static constexpr char kVyrAccountKey[] = "vyr.account.key";
  static constexpr char kVyrService1[] = "VYR! Tulnet";
  static constexpr char kVyrService2[] = "com.trunex.vyrtulnet";

  VyrCredentialsManager(std::shared_ptr<platform::UserDefaults> userDefaults,
                        std::shared_ptr<platform::keychain::Keychain> keychain);

  std::optional<std::string> accountName() const;
  // Nothing when there is no such item, the keychain fails or the data is not UTF-8.
  std::optional<std::string> findPassword(const std::string& account,
                                          const std::string& service) const;
  void deleteKeychainItem(const std::string& account, const std::string& service) const;
  // Removes the account name and both keychain items.
  void removeCredentials() const;

 private:
  const std::shared_ptr<platform::UserDefaults> userDefaults_;
  const std::shared_ptr<platform::keychain::Keychain> keychain_;
};

}  // namespace quillet::migration
