/*
 * Checks the account step of VyrV3Migrator::migrate(). The test runs against a temporary home, a
 * keychain file under that root, a main queue that runs only on drain(), and fake sign-in and XPC
 * services. It checks which stored password the sign-in uses. It also checks what happens to the
 * keychain items and the old preferences file after a success, after a failure with or without a
 * connected main application, and when the outcome arrives after the migrator is gone. Because
 * queued work waits for drain(), each test can look at state both before and after the main-queue
 * part of the outcome.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keychain/Keychain.h"
#include "platform/loginitems/LoginItemsList.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "quillet/migration/VyrV3Migrator.h"
#include "quillet/testing/FakeAccountSignInService.h"
#include "quillet/testing/FakeHelperAppNotification.h"
#include "quillet/testing/FakeXpcListener.h"

namespace quillet::migration {
namespace {

using platform::PropertyValue;

// The selector under which the fake records sign-in calls, used to fetch their arguments.
constexpr char kSignIn[] =
    "signInWithAccountEmail:password:captchaId:captchaText:headers:completion:";
constexpr char kAccount[] = "old@example.com";

class VyrV3MigratorCredentialsTest : public ::testing::Test {
 protected:
  // The old preferences path is resolved under the temporary root, the same place the migrator
  // reads from under the test's home.
  std::string oldPath() const { return root_.resolve(VyrV3Migrator::kPreferencesPath); }

  // Sets the gate key that create() requires, and by default the account name that the credentials
  // step reads.
  void writeOld(bool withAccount = true) {
    auto old = platform::UserDefaults::createWithPath(oldPath());
    old->setObject(true, "vyr.settingsinitialized");
    if (withAccount) old->setObject(kAccount, "vyr.account.key");
  }
  void addPassword(const std::string& service, const std::string& password) {
    platform::keychain::KeychainItem item;
    item.service = service;
    item.account = kAccount;
    item.data = password;
    ASSERT_EQ(keychain_->add(item), platform::keychain::status::kSuccess);
  }
  // True when copyMatching succeeds for this service and the fixed account, that is, when the item
  // still exists.
  bool hasPassword(const std::string& service) const {
    platform::keychain::KeychainQuery query;
    query.service = service;
    query.account = kAccount;
    std::vector<platform::keychain::KeychainItem> found;
    return keychain_->copyMatching(query, found) == platform::keychain::status::kSuccess;
  }
  // Gives nullopt when the file is gone, so a deleted file can be told apart from a file that only
  // lost its account key.
  std::optional<std::string> oldAccount() const {
    if (!std::filesystem::exists(oldPath())) return std::nullopt;
    return platform::UserDefaults::createWithPath(oldPath())->stringForKey("vyr.account.key");
  }

  // Injects every dependency and runs migrate() on the test thread. The migrator is returned so
  // that a test can keep it alive while the sign-in outcome is pending, or drop it on purpose.
  std::shared_ptr<VyrV3Migrator> start() {
    auto migrator = VyrV3Migrator::create(
        signIn_, suite_, xpc_,
        {.keychain = keychain_, .mainQueue = mainQueue_, .loginItemsList = [this] {
           return platform::loginitems::LoginItemsList::createWithPath(root_.resolve("/li.plist"));
         }});
    migrator->migrate();
    return migrator;
  }

  platform::testing::TemporaryRoot root_{{.withHome = true}};
  std::shared_ptr<platform::UserDefaults> suite_ =
      platform::UserDefaults::createWithPath(root_.resolve("/suite.plist"));
  std::shared_ptr<platform::keychain::Keychain> keychain_ =
      platform::keychain::Keychain::open(root_.resolve("/keychains/login.keychain"));
  // A driven queue runs its work only when drain() is called, which exposes the state between the
  // sign-in outcome and the main-queue follow-up.
  std::shared_ptr<platform::DispatchQueue> mainQueue_ =
      platform::DispatchQueue::createDriven("main");
  std::shared_ptr<testing::FakeAccountSignInService> signIn_ =
      std::make_shared<testing::FakeAccountSignInService>();
  std::shared_ptr<testing::FakeXpcListener> xpc_ = std::make_shared<testing::FakeXpcListener>();
  std::shared_ptr<testing::FakeHelperAppNotification> mainApp_ =
      std::make_shared<testing::FakeHelperAppNotification>();
};

// The table shows the order of preference: the "VYR! Tulnet" password wins when both can be read.
// A first password that is not valid UTF-8 falls back to the second. With nothing usable, no
// sign-in happens.
TEST_F(VyrV3MigratorCredentialsTest, SignsInWithThePasswordOfEitherServiceName) {
  struct Case {
    const char* name;
    std::optional<std::string> first;   // under "VYR! Tulnet"
    std::optional<std::string> second;  // under "com.trunex.vyrtulnet"
    std::optional<std::string> used;
  };
  const std::string notUtf8 = "\xff\xfe";
  const std::vector<Case> cases = {
      {"second only", std::nullopt, "two", "two"},
      {"both", "one", "two", "one"},
      {"first not UTF-8", notUtf8, "two", "two"},
      {"neither readable", notUtf8, std::nullopt, std::nullopt},
      {"none", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds the keychain and the fake, so no item or recorded call from an earlier
    // case is seen.
    std::filesystem::remove_all(root_.resolve("/keychains"));
    keychain_ = platform::keychain::Keychain::open(root_.resolve("/keychains/login.keychain"));
    signIn_ = std::make_shared<testing::FakeAccountSignInService>();
    writeOld();
    if (c.first) addPassword("VYR! Tulnet", *c.first);
    if (c.second) addPassword("com.trunex.vyrtulnet", *c.second);
    auto migrator = start();

    const auto calls = signIn_->recorder.calls(kSignIn);
    // With no usable password the account step is over at once. The old file is deleted in the
    // same run, and the items stay: in "neither readable" the first item is still there even
    // though it could not be used.
    if (!c.used) {
      EXPECT_TRUE(calls.empty());
      // Nothing more to wait for: the old file goes, the keychain items stay.
      EXPECT_FALSE(std::filesystem::exists(oldPath()));
      EXPECT_EQ(hasPassword("VYR! Tulnet"), c.first.has_value());
      continue;
    }
    // One sign-in carries the account, the chosen password, two empty captcha values and a headers
    // dictionary with a fixed product ID.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments,
              (PropertyValue::Array{kAccount, *c.used, PropertyValue(), PropertyValue(),
                                    PropertyValue::Dictionary{{"ID-PRODUCT-ID", "qk7w"}}}));
    // The old file waits for the outcome.
    EXPECT_EQ(oldAccount(), kAccount);
  }
}

// On success, both keychain items and the old file are removed as soon as the fake completes. The
// updateBanner call to the main application waits on the main queue until drain().
TEST_F(VyrV3MigratorCredentialsTest, SuccessRemovesTheOldAccountAndUpdatesTheBanner) {
  writeOld();
  addPassword("VYR! Tulnet", "one");
  addPassword("com.trunex.vyrtulnet", "two");
  xpc_->connectedProxy = mainApp_;
  auto migrator = start();

  ASSERT_TRUE(signIn_->signInWithAccountEmailPasswordCaptchaIdCaptchaTextHeadersAnswer.completeNext(
      std::nullopt));
  EXPECT_FALSE(hasPassword("VYR! Tulnet"));
  EXPECT_FALSE(hasPassword("com.trunex.vyrtulnet"));
  EXPECT_FALSE(std::filesystem::exists(oldPath()));
  EXPECT_EQ(mainApp_->recorder.count("updateBanner"), 0u);
  mainQueue_->drain();
  EXPECT_EQ(mainApp_->recorder.names(), std::vector<std::string>{"updateBanner"});
}

// A failed sign-in leaves the password in place until main-queue work runs. That work then hands
// the account and password to the connected main application, and only after that are the item and
// the old file removed.
TEST_F(VyrV3MigratorCredentialsTest, FailureHandsTheAccountToAConnectedMainApplication) {
  writeOld();
  addPassword("VYR! Tulnet", "one");
  xpc_->connectedProxy = mainApp_;
  auto migrator = start();

  ASSERT_TRUE(signIn_->signInWithAccountEmailPasswordCaptchaIdCaptchaTextHeadersAnswer.completeNext(
      platform::Error{"VyrTulnetErrorDomain", 1, "captcha required"}));
  EXPECT_TRUE(hasPassword("VYR! Tulnet"));
  mainQueue_->drain();

  const auto calls = mainApp_->recorder.calls("manualAccountMigrationRequiredWithUsername");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments, (PropertyValue::Array{kAccount, "one"}));
  EXPECT_FALSE(hasPassword("VYR! Tulnet"));
  EXPECT_FALSE(std::filesystem::exists(oldPath()));
}

// With no connected proxy the listener still records one notify:. Because no main application took
// the request, the password, the account name and the gate key all stay, so create() would again
// find something to migrate.
TEST_F(VyrV3MigratorCredentialsTest, FailureWithoutAMainApplicationKeepsTheOldAccount) {
  writeOld();
  addPassword("com.trunex.vyrtulnet", "two");
  auto migrator = start();

  ASSERT_TRUE(signIn_->signInWithAccountEmailPasswordCaptchaIdCaptchaTextHeadersAnswer.completeNext(
      platform::Error{"VyrTulnetErrorDomain", 2, "offline"}));
  mainQueue_->drain();

  EXPECT_EQ(xpc_->recorder.count("notify:"), 1u);
  EXPECT_TRUE(hasPassword("com.trunex.vyrtulnet"));
  EXPECT_EQ(oldAccount(), kAccount);
  EXPECT_EQ(
      platform::UserDefaults::createWithPath(oldPath())->boolForKey("vyr.settingsinitialized"),
      true);
}

// start().reset() drops the only reference the test holds before the outcome arrives; the late
// success is expected to leave the keychain and the main application untouched.
TEST_F(VyrV3MigratorCredentialsTest, AnOutcomeAfterTheMigratorIsGoneChangesNothing) {
  writeOld();
  addPassword("VYR! Tulnet", "one");
  xpc_->connectedProxy = mainApp_;
  start().reset();

  ASSERT_TRUE(signIn_->signInWithAccountEmailPasswordCaptchaIdCaptchaTextHeadersAnswer.completeNext(
      std::nullopt));
  mainQueue_->drain();
  EXPECT_TRUE(hasPassword("VYR! Tulnet"));
  EXPECT_TRUE(mainApp_->recorder.names().empty());
}

}  // namespace
}  // namespace quillet::migration
