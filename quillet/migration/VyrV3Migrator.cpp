/*
 * Moves the earlier version's settings, login item and account into the current app. create()
 * returns a migrator only when the old preferences file exists and its settings-initialized flag
 * is true; attemptMigration() then runs migrate() on a new queue. Settings are translated into the
 * suite defaults, and each old key is removed only once its value has been used. The old
 * preferences are deleted when there is no account or password, after a successful sign-in, or
 * once a helper app has received the account for manual migration.
 */
#include "quillet/migration/VyrV3Migrator.h"

#include <cmath>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/keychain/Keychain.h"
#include "platform/loginitems/LoginItemsList.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RemoveFile.h"
#include "platform/runtime/UserDefaults.h"
#include "quillet/core/AgentLog.h"
#include "quillet/migration/LocationTable.h"

namespace quillet::migration {

namespace {

constexpr char kSettingsInitializedKey[] = "vyr.settingsinitialized";
constexpr char kSelectedLocationKey[] = "vyr.server.selected.key";
constexpr char kFavouritesKey[] = "vyr.server.favourites.key";
constexpr char kSelectionModeKey[] = "vyr.selection.mode.key";
constexpr char kAutoConnectKey[] = "vyr.autoconnect.key";
constexpr char kStatusItemHiddenKey[] = "vyr.statusitemhidden.key";
constexpr char kHideOnLaunchProperty[] = "com.apple.loginitem.HideOnLaunch";

// Indexed by the old selection mode: 0 and 1 both map to optimal, 2 to gateway, 3 to freeCountry.
constexpr const char* kConnectionModes[] = {"optimal", "optimal", "gateway", "freeCountry"};

// The account service knows this product by it.
constexpr char kProductIdHeader[] = "ID-PRODUCT-ID";
constexpr char kProductId[] = "qk7w";

// Returns nothing unless the value is an array whose elements are all strings; a single non-string
// element rejects the whole list.
std::optional<std::vector<std::string>> stringsOf(const platform::PropertyValue& value) {
  const auto* array = value.asArray();
  if (!array) return std::nullopt;
  std::vector<std::string> strings;
  for (const auto& element : *array) {
    if (!element.asString()) return std::nullopt;
    strings.push_back(*element.asString());
  }
  return strings;
}

}  // namespace

std::shared_ptr<VyrV3Migrator> VyrV3Migrator::create(
    std::shared_ptr<AccountSignInService> accountSignInService,
    std::shared_ptr<platform::UserDefaults> suiteDefaults, std::shared_ptr<XpcListener> xpcListener,
    Options options) {
  const std::string path = platform::paths::resolve(kPreferencesPath);
  std::error_code error;
  // A missing file and a failed check both mean there is nothing to migrate.
  if (!std::filesystem::is_regular_file(path, error)) return nullptr;
  auto userDefaults = platform::UserDefaults::createWithPath(path);
  // The flag must be exactly true; it is missing when the old settings were never set up or when
  // deletePreferences has already cleared it.
  if (!userDefaults || userDefaults->boolForKey(kSettingsInitializedKey) != true) return nullptr;
  // Held in a shared_ptr because attemptMigration and migrateCredentials call shared_from_this and
  // weak_from_this.
  return std::shared_ptr<VyrV3Migrator>(
      new VyrV3Migrator(std::move(accountSignInService), std::move(userDefaults),
                        std::move(suiteDefaults), std::move(xpcListener), std::move(options)));
}

VyrV3Migrator::VyrV3Migrator(std::shared_ptr<AccountSignInService> accountSignInService,
                             std::shared_ptr<platform::UserDefaults> userDefaults,
                             std::shared_ptr<platform::UserDefaults> suiteDefaults,
                             std::shared_ptr<XpcListener> xpcListener, Options options)
    : vyrCredentialsManager_(userDefaults, options.keychain
                                               ? std::move(options.keychain)
                                               : platform::keychain::Keychain::userDefault()),
      accountSignInService_(std::move(accountSignInService)),
      userDefaults_(std::move(userDefaults)),
      suiteDefaults_(std::move(suiteDefaults)),
      xpcListener_(std::move(xpcListener)),
      mainQueue_(options.mainQueue ? std::move(options.mainQueue)
                                   : platform::DispatchQueue::main()),
      loginItemsList_(options.loginItemsList ? std::move(options.loginItemsList) : [] {
        return platform::loginitems::LoginItemsList::createSessionLoginItems();
      }) {}

void VyrV3Migrator::attemptMigration() {
  auto queue = platform::DispatchQueue::create("VyrV3Migrator");
  // The block keeps the queue alive until it has run.
  queue->async([self = shared_from_this(), queue] { self->migrate(); });
}

void VyrV3Migrator::migrate() {
  // Settings come first because migrateCredentials can delete the preferences file that
  // migrateSettings reads.
  migrateSettings();
  migrateCredentials();
}

void VyrV3Migrator::migrateSettings() {
  const LocationTable table;
  platform::PropertyValue::Dictionary settings;

  if (auto name = userDefaults_->stringForKey(kSelectedLocationKey)) {
    if (auto selector = table.selectorFor(*name)) {
      settings["PreferredLocation"] = *selector;
      // The old key is removed only when its name has a selector, so an unknown location stays in
      // the old preferences.
      userDefaults_->removeObjectForKey(kSelectedLocationKey);
    }
  }

  if (auto value = userDefaults_->objectForKey(kFavouritesKey)) {
    if (auto names = stringsOf(*value)) {
      std::string list;
      for (const auto& name : *names) {
        // Names without a selector are skipped; for example, selectors a and b give [a,b].
        if (auto selector = table.selectorFor(name)) list += (list.empty() ? "" : ",") + *selector;
      }
      if (!list.empty()) settings["FavoriteLocationList"] = "[" + list + "]";
      // Removed once the value is a list of strings, even when no name matched and nothing was
      // stored.
      userDefaults_->removeObjectForKey(kFavouritesKey);
    }
  }

  if (auto value = userDefaults_->objectForKey(kSelectionModeKey)) {
    // A number of either kind, taken as an integer; text is no mode.
    std::optional<std::int64_t> mode = value->asInteger();
    if (!mode && value->type() == platform::PropertyValue::Type::Real) {
      const double real = *value->asReal();
      // The bound keeps the cast within int64; for example, 2.9 becomes 2, which is gateway.
      if (std::isfinite(real) && std::fabs(real) < 1e15) mode = static_cast<std::int64_t>(real);
    }
    // Casting to unsigned turns a negative mode into a huge value, so one comparison rejects
    // negatives and modes past the table: -1 fails, 3 gives freeCountry.
    if (mode && static_cast<std::uint64_t>(*mode) < std::size(kConnectionModes)) {
      settings["ConnectionMode"] = kConnectionModes[*mode];
      userDefaults_->removeObjectForKey(kSelectionModeKey);
    }
  }

  if (!settings.empty()) {
    // Made of the table's selectors and fixed mode names, which the store carries.
    if (const auto error = suiteDefaults_->setObject(std::move(settings), "jsUserSettings")) {
      AgentLog("Cannot store the migrated user settings: %s", error->description.c_str());
    }
  }

  // Only a stored true is moved; false or a missing value leaves both stores unchanged.
  if (userDefaults_->boolForKey(kAutoConnectKey) == true) {
    suiteDefaults_->setObject(true, "connectOnLaunch");
    userDefaults_->removeObjectForKey(kAutoConnectKey);
  }
  if (userDefaults_->boolForKey(kStatusItemHiddenKey) == true) {
    suiteDefaults_->setObject(true, "statusItemHidden");
    userDefaults_->removeObjectForKey(kStatusItemHiddenKey);
  }

  migrateLoginItem();
  // Writes the removals of old keys to the preferences file.
  userDefaults_->synchronize();
}

void VyrV3Migrator::migrateLoginItem() {
  // Without the list or its snapshot nothing can be told about the old item, so the
  // step is skipped rather than taken as "no item".
  auto list = loginItemsList_();
  if (!list) return;
  auto items = list->snapshot();
  if (!items) return;

  const std::string oldApplication = platform::paths::resolve(kLoginItemPath);
  for (const auto& item : *items) {
    auto path = platform::loginitems::LoginItemsList::resolve(item);
    // Only the first item that resolves to the old application is handled.
    if (!path || *path != oldApplication) continue;
    auto hideOnLaunch =
        platform::loginitems::LoginItemsList::copyProperty(item, kHideOnLaunchProperty);
    // Only a Boolean says what the user chose; anything else leaves the item alone.
    if (!hideOnLaunch || !hideOnLaunch->asBool()) return;
    // The old item is removed whether HideOnLaunch is true or false; only true turns on
    // mainAppLaunchAtLogin.
    if (*hideOnLaunch->asBool()) suiteDefaults_->setObject(true, "mainAppLaunchAtLogin");
    list->remove(item);
    return;
  }
  // Reached only when no item points to the old application, because finding one returns early.
  suiteDefaults_->setObject(false, "helperLaunchAtLogin");
}

void VyrV3Migrator::migrateCredentials() {
  auto account = vyrCredentialsManager_.accountName();
  // Without an account there is nothing to sign in with, so the old preferences are deleted now.
  if (!account) return deletePreferences();
  auto password =
      vyrCredentialsManager_.findPassword(*account, VyrCredentialsManager::kVyrService1);
  if (!password) {
    // The second service is tried only when the first gives no password.
    password = vyrCredentialsManager_.findPassword(*account, VyrCredentialsManager::kVyrService2);
  }
  if (!password) return deletePreferences();

  const AccountSignInService::Headers headers = {{kProductIdHeader, kProductId}};
  // The sign-in may finish after the migrator is gone; the callback and each queued block lock the
  // weak pointer and do nothing in that case.
  std::weak_ptr<VyrV3Migrator> weakSelf = weak_from_this();
  accountSignInService_->signInWithAccountEmail(
      *account, *password, std::nullopt, std::nullopt, headers,
      [weakSelf, account = *account, password = *password](const platform::OptionalError& error) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (!error) {
          self->vyrCredentialsManager_.removeCredentials();
          self->deletePreferences();
          // Asks helper apps, from the main queue, to update their banner.
          self->mainQueue_->async([weakSelf] {
            if (auto migrator = weakSelf.lock()) {
              migrator->xpcListener_->notify(
                  [](HelperAppNotification& app) { app.updateBanner(); });
            }
          });
          return;
        }
        // The account and password are copied into the blocks so that they outlive this callback.
        self->mainQueue_->async([weakSelf, account, password] {
          auto migrator = weakSelf.lock();
          if (!migrator) return;
          // Only connections the listener verified get the old account's password.
          migrator->xpcListener_->notify([weakSelf, account, password](HelperAppNotification& app) {
            if (auto current = weakSelf.lock()) {
              current->manualMigrationDelivered(app, account, password);
            }
          });
        });
      });
}

void VyrV3Migrator::manualMigrationDelivered(HelperAppNotification& app, const std::string& account,
                                             const std::string& password) {
  app.manualAccountMigrationRequiredWithUsername(account, password);
  // Credentials and preferences are removed only after an app has received the account, so a
  // failed sign-in with no app to notify keeps them.
  vyrCredentialsManager_.removeCredentials();
  deletePreferences();
}

void VyrV3Migrator::deletePreferences() {
  // Should the file be written again later, it no longer opens a migration.
  userDefaults_->removeObjectForKey(kSettingsInitializedKey);
  userDefaults_->synchronize();
  // The flag removal is written to the file before the file is deleted.
  platform::removeFile(platform::paths::resolve(kPreferencesPath));
}

}  // namespace quillet::migration
