/*
 * Checks the settings and login-item steps of VyrV3Migrator, and when create() yields a migrator
 * at all. It checks how old location choices, favourites, selection mode and switches become suite
 * values. It checks which old keys are removed once carried over and which stay because they could
 * not be used. It checks how the first old login item is handled, and that attemptMigration() runs
 * asynchronously and ends by deleting the old file. Most cases plant an account and password whose
 * sign-in the fake never completes, so the old file outlives migrate() and its remaining keys can
 * be inspected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/keychain/Keychain.h"
#include "platform/loginitems/LoginItemsList.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "quillet/migration/VyrV3Migrator.h"
#include "quillet/testing/FakeAccountSignInService.h"
#include "quillet/testing/FakeXpcListener.h"

namespace quillet::migration {
namespace {

using platform::PropertyValue;
using platform::loginitems::LoginItem;
using platform::loginitems::LoginItemsList;

class VyrV3MigratorSettingsTest : public ::testing::Test {
 protected:
  std::string oldPath() const { return root_.resolve(VyrV3Migrator::kPreferencesPath); }
  std::string oldApp() const { return root_.resolve(VyrV3Migrator::kLoginItemPath); }

  // The old suite with `values` and the gate set.
  void writeOld(const PropertyValue::Dictionary& values) {
    auto old = platform::UserDefaults::createWithPath(oldPath());
    old->setObject(true, "vyr.settingsinitialized");
    for (const auto& [key, value] : values) old->setObject(value, key);
  }
  // An account whose sign-in the fake holds, so the old file stays to be looked at.
  void keepOldFileOpen() {
    // Written after writeOld() so it joins the same old file; the password under "VYR! Tulnet"
    // lets the migrator start a sign-in, and the fake never completes it.
    platform::UserDefaults::createWithPath(oldPath())->setObject("a@b.c", "vyr.account.key");
    platform::keychain::KeychainItem item;
    item.service = "VYR! Tulnet";
    item.account = "a@b.c";
    item.data = "pw";
    keychain_->add(item);
  }
  PropertyValue::Dictionary oldValues() const {
    return platform::UserDefaults::createWithPath(oldPath())->dictionaryRepresentation();
  }

  // Returns nullptr when create() finds nothing to migrate, which several tests assert directly.
  std::shared_ptr<VyrV3Migrator> makeMigrator() {
    return VyrV3Migrator::create(
        signIn_, suite_, xpc_,
        {.keychain = keychain_, .mainQueue = mainQueue_, .loginItemsList = [this] {
           return LoginItemsList::createWithPath(loginItemsPath_);
         }});
  }

  platform::testing::TemporaryRoot root_{{.withHome = true}};
  std::shared_ptr<platform::UserDefaults> suite_ =
      platform::UserDefaults::createWithPath(root_.resolve("/suite.plist"));
  std::shared_ptr<platform::keychain::Keychain> keychain_ =
      platform::keychain::Keychain::open(root_.resolve("/keychains/login.keychain"));
  std::string loginItemsPath_ = root_.resolve("/loginitems.plist");
  std::shared_ptr<platform::DispatchQueue> mainQueue_ =
      platform::DispatchQueue::createDriven("main");
  std::shared_ptr<testing::FakeAccountSignInService> signIn_ =
      std::make_shared<testing::FakeAccountSignInService>();
  std::shared_ptr<testing::FakeXpcListener> xpc_ = std::make_shared<testing::FakeXpcListener>();
};

// The gate must be Boolean true: a missing key, false and the string "yes" all yield nothing. None
// of these attempts deletes the old file or writes jsUserSettings.
TEST_F(VyrV3MigratorSettingsTest, IsMadeOnlyForInitializedOldSettings) {
  EXPECT_EQ(makeMigrator(), nullptr);  // no old file

  auto old = platform::UserDefaults::createWithPath(oldPath());
  old->setObject("UK", "vyr.server.selected.key");
  EXPECT_EQ(makeMigrator(), nullptr);
  old->setObject(false, "vyr.settingsinitialized");
  EXPECT_EQ(makeMigrator(), nullptr);
  old->setObject("yes", "vyr.settingsinitialized");
  EXPECT_EQ(makeMigrator(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(oldPath()));
  EXPECT_FALSE(suite_->objectForKey("jsUserSettings"));

  old->setObject(true, "vyr.settingsinitialized");
  EXPECT_NE(makeMigrator(), nullptr);
}

// For each case, oldKeysLeft lists the old keys expected to remain after migrate(); every other of
// the three keys is expected to be gone, including keys the case never set.
TEST_F(VyrV3MigratorSettingsTest, TurnsOldChoicesIntoSelectorsAndKeepsWhatItCannotUse) {
  struct Case {
    const char* name;
    PropertyValue::Dictionary old;
    PropertyValue::Dictionary expected;
    std::vector<std::string> oldKeysLeft;
  };
  // "Atlantis" has no row and is dropped; the other two keep their order in the JSON array of
  // selectors.
  const PropertyValue::Array favourites = {"Germany", "Atlantis", "USA, New York"};
  // The cases show the mode mapping: 0 and 1 give "optimal", 2 gives "gateway" even when stored as
  // a real, and 3 gives "freeCountry". A mode held as the string "2", a selected name with no row,
  // and favourites containing a non-string are not written, and their keys stay.
  const std::vector<Case> cases = {
      {"city and favourites",
       {{"vyr.server.selected.key", "UK, London"}, {"vyr.server.favourites.key", favourites}},
       {{"PreferredLocation", R"({"id":"lon-gb_tarnel_net"})"},
        {"FavoriteLocationList", R"([{"country":"de"},{"country":"us","state":"ny"}])"}},
       {}},
      {"unknown names",
       {{"vyr.server.selected.key", "Atlantis"},
        {"vyr.server.favourites.key", PropertyValue::Array{"Atlantis"}},
        {"vyr.selection.mode.key", std::int64_t{3}}},
       {{"ConnectionMode", "freeCountry"}},
       {"vyr.server.selected.key"}},
      {"empty favourites, mode 1",
       {{"vyr.server.favourites.key", PropertyValue::Array{}},
        {"vyr.selection.mode.key", std::int64_t{1}}},
       {{"ConnectionMode", "optimal"}},
       {}},
      {"mode 2 stored as a real",
       {{"vyr.selection.mode.key", 2.0}},
       {{"ConnectionMode", "gateway"}},
       {}},
      {"favourites that are not all strings",
       {{"vyr.server.favourites.key", PropertyValue::Array{"Germany", std::int64_t{4}}},
        {"vyr.selection.mode.key", std::int64_t{0}}},
       {{"ConnectionMode", "optimal"}},
       {"vyr.server.favourites.key"}},
      {"decomposed name",
       {{"vyr.server.selected.key", "Costa Rica, San Jose\u0301"}, {"vyr.selection.mode.key", "2"}},
       {{"PreferredLocation", R"({"id":"sjo-cr_tarnel_net"})"}},
       {"vyr.selection.mode.key"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh old file and from a jsUserSettings holding unrelated keys, so
    // the check below proves the dictionary is replaced rather than merged.
    std::filesystem::remove(oldPath());
    suite_->setObject(PropertyValue::Dictionary{{"Other", "x"}, {"ConnectionMode", "gateway"}},
                      "jsUserSettings");
    writeOld(c.old);
    keepOldFileOpen();
    auto migrator = makeMigrator();
    ASSERT_NE(migrator, nullptr);
    migrator->migrate();

    // The whole earlier value is replaced.
    EXPECT_EQ(suite_->dictionaryForKey("jsUserSettings"), c.expected);
    for (const char* key :
         {"vyr.server.selected.key", "vyr.server.favourites.key", "vyr.selection.mode.key"}) {
      const bool left =
          std::find(c.oldKeysLeft.begin(), c.oldKeysLeft.end(), key) != c.oldKeysLeft.end();
      EXPECT_EQ(oldValues().contains(key), left) << key;
    }
  }
}

// Mode -1 overwrites the 4 written just before; with no usable location or mode, jsUserSettings
// keeps its earlier value. The true autoconnect switch is carried over as connectOnLaunch and its
// old key removed. The false status-item switch writes nothing, and its old key stays.
TEST_F(VyrV3MigratorSettingsTest, LeavesSettingsAloneWhenNothingMigratesAndCarriesSwitches) {
  const PropertyValue::Dictionary earlier = {{"PreferredLocation", R"({"country":"fr"})"}};
  suite_->setObject(earlier, "jsUserSettings");
  writeOld({{"vyr.selection.mode.key", std::int64_t{4}},
            {"vyr.autoconnect.key", true},
            {"vyr.statusitemhidden.key", false}});
  platform::UserDefaults::createWithPath(oldPath())->setObject(std::int64_t{-1},
                                                               "vyr.selection.mode.key");
  keepOldFileOpen();
  makeMigrator()->migrate();

  EXPECT_EQ(suite_->dictionaryForKey("jsUserSettings"), earlier);
  EXPECT_EQ(suite_->boolForKey("connectOnLaunch"), true);
  EXPECT_FALSE(suite_->objectForKey("statusItemHidden"));
  const auto left = oldValues();
  EXPECT_FALSE(left.contains("vyr.autoconnect.key"));
  EXPECT_TRUE(left.contains("vyr.statusitemhidden.key"));
  EXPECT_TRUE(left.contains("vyr.selection.mode.key"));
}

// Only the first entry whose path is the old app counts, and an entry with no resolved path is
// passed over. If its HideOnLaunch is Boolean true, the entry is removed and mainAppLaunchAtLogin
// becomes true. Boolean false removes the entry and sets nothing. A missing or non-Boolean value
// leaves the entry alone. When no entry is the old app, helperLaunchAtLogin is set to false.
TEST_F(VyrV3MigratorSettingsTest, HandlesTheFirstOldLoginItemByItsHideOnLaunchChoice) {
  struct Case {
    const char* name;
    std::vector<LoginItem> items;
    std::vector<LoginItem> itemsLeft;
    std::optional<bool> mainAppLaunchAtLogin;
    std::optional<bool> helperLaunchAtLogin;
  };
  const LoginItem other{root_.resolve("/Applications/Other.app"), {}};
  const LoginItem hidden{oldApp(), {{"com.apple.loginitem.HideOnLaunch", true}}};
  const LoginItem shown{oldApp(), {{"com.apple.loginitem.HideOnLaunch", false}}};
  const LoginItem bare{oldApp(), {}};
  const LoginItem odd{oldApp(), {{"com.apple.loginitem.HideOnLaunch", "yes"}}};
  const LoginItem unresolved{std::nullopt, {{"com.apple.loginitem.HideOnLaunch", true}}};
  const std::vector<Case> cases = {
      {"hidden", {other, hidden}, {other}, true, std::nullopt},
      {"shown", {shown}, {}, std::nullopt, std::nullopt},
      {"without the property", {bare}, {bare}, std::nullopt, std::nullopt},
      {"not a Boolean", {odd}, {odd}, std::nullopt, std::nullopt},
      {"two: the first only",
       {unresolved, shown, hidden},
       {unresolved, hidden},
       std::nullopt,
       std::nullopt},
      {"none", {other}, {other}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(oldPath());
    std::filesystem::remove(loginItemsPath_);
    suite_->removeObjectForKey("mainAppLaunchAtLogin");
    suite_->removeObjectForKey("helperLaunchAtLogin");
    auto list = LoginItemsList::createWithPath(loginItemsPath_);
    // add() reports a failure through its return value; each add is expected to succeed.
    for (const auto& item : c.items) ASSERT_FALSE(list->add(item));
    writeOld({});
    makeMigrator()->migrate();

    EXPECT_EQ(list->snapshot(), c.itemsLeft);
    EXPECT_EQ(suite_->boolForKey("mainAppLaunchAtLogin"), c.mainAppLaunchAtLogin);
    EXPECT_EQ(suite_->boolForKey("helperLaunchAtLogin"), c.helperLaunchAtLogin);
  }
}

// A login-items file that cannot be read skips the whole step, so even the false
// helperLaunchAtLogin written when there is no old item stays unset.
TEST_F(VyrV3MigratorSettingsTest, SkipsTheLoginItemStepWhenTheListCannotBeRead) {
  std::filesystem::create_directories(std::filesystem::path(loginItemsPath_).parent_path());
  { std::ofstream(loginItemsPath_) << "not a list"; }
  writeOld({});
  makeMigrator()->migrate();
  EXPECT_FALSE(suite_->objectForKey("helperLaunchAtLogin"));
}

// attemptMigration() returns at once, so the test polls until the old file is gone. With no
// account stored, that deletion ends the run. After it, create() finds no file and returns
// nullptr.
TEST_F(VyrV3MigratorSettingsTest, RunsOnceOnItsOwnQueueAndDeletesTheOldFile) {
  writeOld({{"vyr.server.selected.key", "Afghanistan"}});
  auto migrator = makeMigrator();
  migrator->attemptMigration();
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !std::filesystem::exists(oldPath()); }));
  EXPECT_EQ(suite_->dictionaryForKey("jsUserSettings"),
            (PropertyValue::Dictionary{{"PreferredLocation", R"({"country":"af"})"}}));
  EXPECT_EQ(makeMigrator(), nullptr);
}

}  // namespace
}  // namespace quillet::migration
