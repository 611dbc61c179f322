#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillet/contracts/AccountSignInService.h"
#include "quillet/contracts/VyrV3Migrator.h"
#include "quillet/contracts/XpcListener.h"
#include "quillet/migration/VyrCredentialsManager.h"

namespace platform {
class DispatchQueue;
class UserDefaults;
namespace keychain {
class Keychain;
}
namespace loginitems {
class LoginItemsList;
}
}  // namespace platform

namespace quillet::migration {

// Carries the earlier major version's settings, login item and account over once: its
// location choices become selectors in "jsUserSettings", its switches suite settings,
// its account a sign-in. Shows and logs nothing.
//
// The old preferences file goes only once the account step is over, so the old account
// name is never lost while its credentials are still kept: without a successful
// sign-in and without a main application that took the manual-migration request, the
// old credentials and the file that names them stay.
class VyrV3Migrator final : public quillet::VyrV3Migrator,
                            public std::enable_shared_from_this<VyrV3Migrator> {
 public:
  static constexpr char kPreferencesPath[] = "~/Library/Preferences/com.trunex.vyrtulnet.plist";
  static constexpr char kLoginItemPath[] = "/Applications/VYR! Tulnet.app";

  struct Options {
    // The keychain that holds the old password; the user's default one when null.
    std::shared_ptr<platform::keychain::Keychain> keychain;
    // Where the outcome of the sign-in is handled; the process's main queue when null.
    std::shared_ptr<platform::DispatchQueue> mainQueue;
    // The session login items; nothing skips the login-item step.
    std::function<std::unique_ptr<platform::loginitems::LoginItemsList>()> loginItemsList;
  };

  // Nothing when there is nothing to migrate: no old preferences file, or one that does
  // not say its settings were initialized.
  static std::shared_ptr<VyrV3Migrator> create(
      std::shared_ptr<AccountSignInService> accountSignInService,
      std::shared_ptr<platform::UserDefaults> suiteDefaults,
      std::shared_ptr<XpcListener> xpcListener, Options options = {});

  // Runs migrate() on a serial queue of its own and returns at once.
  void attemptMigration() override;

  // The whole run on the calling thread; the account outcome comes later.
  void migrate();

 private:
  VyrV3Migrator(std::shared_ptr<AccountSignInService> accountSignInService,
                std::shared_ptr<platform::UserDefaults> userDefaults,
                std::shared_ptr<platform::UserDefaults> suiteDefaults,
                std::shared_ptr<XpcListener> xpcListener, Options options);

  void migrateSettings();
  void migrateLoginItem();
  // Calls deletePreferences() once the account step is over, if ever.
  void migrateCredentials();
  void manualMigrationDelivered(HelperAppNotification& proxy, const std::string& account,
                                const std::string& password);
  void deletePreferences();

  VyrCredentialsManager vyrCredentialsManager_;
  const std::shared_ptr<AccountSignInService> accountSignInService_;
  // The old suite.
  const std::shared_ptr<platform::UserDefaults> userDefaults_;
  const std::shared_ptr<platform::UserDefaults> suiteDefaults_;
  const std::shared_ptr<XpcListener> xpcListener_;
  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
  const std::function<std::unique_ptr<platform::loginitems::LoginItemsList>()> loginItemsList_;
};

}  // namespace quillet::migration
