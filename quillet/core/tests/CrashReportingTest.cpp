/*
 * Tests the crash-reporting wrapper against a report manager writing under a temporary home. The
 * fixture builds it from a settings file, a fake identity with a fixed installation ID, a logger
 * writing to a string stream and a factory that counts how often the manager is taken. The tests
 * cover the manager's start configuration, how the user and remote switches combine and are
 * stored, and how a disabling setting at creation holds off the start. They also check the header
 * placed before the log tail, and that a fatal end leaves one owner-only report unless reporting
 * is disabled.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "platform/runtime/Fatal.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "quillet/core/CrashReporting.h"
#include "quillet/testing/FakeIdentityProviding.h"

namespace quillet::core {
namespace {

namespace fs = std::filesystem;
using platform::frameworks::crashreports::CrashReportManager;

constexpr const char* kGroup = "TEAM.group.example.agent";
constexpr const char* kIdentifier = "0123456789abcdef0123456789abcdef";
// The literal is a well-formed UUID, so it is dereferenced at once.
const platform::Uuid kInstallation =
    *platform::Uuid::fromString("6F9619FF-8B86-D011-B42D-00C04FC964FF");

class CrashReportingTest : public ::testing::Test {
 protected:
  // Set before any test calls make(), so every log header carries this ID.
  CrashReportingTest() { identity_->installationIdentifierValue = kInstallation; }

  // Each call builds a wrapper over the same settings and the current manager_, and the lambda
  // counts the requests for the manager.
  std::shared_ptr<CrashReporting> make(std::vector<std::string> localizations = {"en"}) {
    return CrashReporting::create(defaults_, kIdentifier, identity_, logger_,
                                  std::move(localizations), [this] {
                                    ++managersTaken_;
                                    return manager_;
                                  });
  }

  // An absent key reads as nullopt, apart from a stored false.
  std::optional<bool> stored(const char* key) const { return defaults_->boolForKey(key); }

  platform::testing::TemporaryRoot root_{{.withHome = true}};
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(root_ / "suite.plist");
  std::shared_ptr<testing::FakeIdentityProviding> identity_ =
      std::make_shared<testing::FakeIdentityProviding>();
  std::ostringstream console_;
  // 1 << 20 is the log size limit in bytes (one mebibyte), and console_ receives the echoes.
  std::shared_ptr<HlmLogger> logger_ = std::make_shared<HlmLogger>(
      kGroup, platform::LogLevel::Info, 1 << 20, platform::Clock::system(), &console_);
  std::shared_ptr<CrashReportManager> manager_ = CrashReportManager::create(root_ / "reports");
  int managersTaken_ = 0;
};

TEST_F(CrashReportingTest, FreshSettingsStartTheServiceConfiguredForSilentReports) {
  const auto reporting = make();
  // A fresh install starts the service sending reports automatically and silently, with feedback
  // and metrics off.
  EXPECT_TRUE(manager_->started());
  EXPECT_FALSE(manager_->crashManagerDisabled());
  EXPECT_EQ(manager_->identifier(), kIdentifier);
  EXPECT_FALSE(manager_->feedbackEnabled());
  EXPECT_FALSE(manager_->metricsEnabled());
  EXPECT_TRUE(manager_->automaticSubmission());
  EXPECT_FALSE(manager_->askUserDetails());
  EXPECT_FALSE(reporting->disabledByUser());
  EXPECT_FALSE(reporting->disabledByRemoteConfiguration());

  // Equal to what is stored (absent reads as false): nothing is written.
  reporting->setDisabledByUser(false);
  reporting->setDisabledByRemoteConfiguration(false);
  // Setting a switch to the value it already reads as must leave the key absent.
  EXPECT_FALSE(stored(CrashReporting::kDisabledByUserKey).has_value());
  EXPECT_FALSE(stored(CrashReporting::kDisabledByRemoteConfigurationKey).has_value());
}

TEST_F(CrashReportingTest, EitherSwitchDisablesAndOnlyBothOffEnable) {
  const auto reporting = make();
  // The remote switch alone disables reporting and is stored as true.
  reporting->setDisabledByRemoteConfiguration(true);
  EXPECT_TRUE(manager_->crashManagerDisabled());
  EXPECT_EQ(stored(CrashReporting::kDisabledByRemoteConfigurationKey), true);

  reporting->setDisabledByUser(true);
  // With both switches on, clearing the remote one leaves reporting disabled because the user's
  // switch still holds.
  reporting->setDisabledByRemoteConfiguration(false);
  EXPECT_TRUE(manager_->crashManagerDisabled());
  EXPECT_EQ(stored(CrashReporting::kDisabledByRemoteConfigurationKey), false);

  reporting->setDisabledByUser(false);
  EXPECT_FALSE(manager_->crashManagerDisabled());
  EXPECT_EQ(stored(CrashReporting::kDisabledByUserKey), false);
  // Toggling never asks for another manager: it is taken once, at creation.
  EXPECT_EQ(managersTaken_, 1);
}

TEST_F(CrashReportingTest, ADisablingSettingAtStartKeepsTheServiceUnstartedUntilEnabled) {
  for (const char* key :
       {CrashReporting::kDisabledByUserKey, CrashReporting::kDisabledByRemoteConfigurationKey}) {
    SCOPED_TRACE(key);
    // A new manager and cleared keys on each round, so the first round leaves nothing for the
    // second.
    manager_ = CrashReportManager::create(root_ / "reports");
    managersTaken_ = 0;
    defaults_->removeObjectForKey(CrashReporting::kDisabledByUserKey);
    defaults_->removeObjectForKey(CrashReporting::kDisabledByRemoteConfigurationKey);
    defaults_->setObject(true, key);

    const auto reporting = make();
    EXPECT_FALSE(manager_->started());
    // Disabling by the other switch does not start it either.
    if (key == std::string(CrashReporting::kDisabledByUserKey)) {
      reporting->setDisabledByRemoteConfiguration(true);
      reporting->setDisabledByRemoteConfiguration(false);
      reporting->setDisabledByUser(false);
    } else {
      reporting->setDisabledByUser(true);
      reporting->setDisabledByUser(false);
      reporting->setDisabledByRemoteConfiguration(false);
    }
    // The manager starts only once both switches read off.
    EXPECT_TRUE(manager_->started());
    EXPECT_FALSE(manager_->crashManagerDisabled());
  }
}

TEST_F(CrashReportingTest, TheApplicationLogIsTheHeaderThenTheLogTail) {
  // Only the first localization is used, written as Optional("…"), or as nil for an empty list.
  EXPECT_EQ(CrashReporting::logHeader(kInstallation, {"en", "fr"}),
            "installation ID:6F9619FF-8B86-D011-B42D-00C04FC964FF, "
            "prefered localization:Optional(\"en\")\n");
  EXPECT_EQ(CrashReporting::logHeader(kInstallation, {}),
            "installation ID:6F9619FF-8B86-D011-B42D-00C04FC964FF, prefered localization:nil\n");

  // Logged before make(), so the tail taken at crash time must reach back to earlier lines.
  logger_->info("last words");
  const auto reporting = make();
  const std::string log = reporting->applicationLogForCrashManager();
  EXPECT_TRUE(log.starts_with(CrashReporting::logHeader(kInstallation, {"en"})));
  EXPECT_NE(log.find("last words"), std::string::npos);
}

TEST_F(CrashReportingTest, AFatalEndKeepsAPrivateLocalReportUnlessDisabled) {
  // In threadsafe style the child process re-runs the test binary from the start of this test up
  // to the death statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process runs this test afresh: it finds the parent's folder here.
  constexpr const char* kFolderVariable = "CRASH_REPORTING_TEST_REPORTS";
  const char* inherited = std::getenv(kFolderVariable);
  // In the child, the variable the parent set points to the parent's folder, so the report lands
  // where the parent looks.
  const std::string reports = inherited != nullptr ? inherited : root_ / "kept-reports";
  ::setenv(kFolderVariable, reports.c_str(), 1);
  manager_ = CrashReportManager::create(reports);
  logger_->info("last words");
  const auto reporting = make();

  EXPECT_DEATH(platform::fatal("boom"), "boom");
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(reports)) files.push_back(entry.path());
  // Exactly one report is left, and its text holds the fatal reason, the header and the log tail.
  ASSERT_EQ(files.size(), 1u);
  const std::string report = platform::readFile(files[0]).value_or("");
  EXPECT_NE(report.find("Reason: boom"), std::string::npos);
  EXPECT_NE(report.find(CrashReporting::logHeader(kInstallation, {"en"})), std::string::npos);
  EXPECT_NE(report.find("last words"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(reports.c_str(), &info), 0);
  // The folder is 0700 and the report 0600, readable by the owner alone.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(files[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  fs::remove(files[0]);

  reporting->setDisabledByUser(true);
  // With the user switch on, writeReport returns no path and the folder stays empty.
  EXPECT_FALSE(manager_->writeReport("boom").has_value());
  EXPECT_TRUE(fs::is_empty(reports));
  ::unsetenv(kFolderVariable);
}

}  // namespace
}  // namespace quillet::core
