/*
 * Checks that CrashReportingStart::startUnlessDisabled starts the crash report manager unless the
 * user's or the remote configuration's disabling key in the defaults holds true, and that it never
 * starts without an identifier. Each case writes its keys into its own defaults file and gives the
 * manager its own folder under one temporary root.
 */
#include <gtest/gtest.h>

#include <optional>

#include "bellwick/CrashReportingStart.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace bellwick {
namespace {

using platform::PropertyValue;
using platform::frameworks::crashreports::CrashReportManager;

constexpr const char* kIdentifier = "0123456789abcdef0123456789abcdef";

TEST(CrashReportingStartTest, StartsUnlessASwitchHoldsTrue) {
  const struct {
    const char* name;
    std::optional<PropertyValue> byUser;
    std::optional<PropertyValue> byRemote;
    // A string under a key does not count as true: the "not a truth value" case expects a start.
    bool starts;
  } cases[] = {
      {"no switches", std::nullopt, std::nullopt, true},
      {"both turned back on", PropertyValue(false), PropertyValue(false), true},
      {"user switch on", PropertyValue(true), PropertyValue(false), false},
      {"remote switch on", std::nullopt, PropertyValue(true), false},
      {"not a truth value", PropertyValue("yes"), std::nullopt, true},
  };
  platform::testing::TemporaryRoot root{{.withHome = true}};
  int run = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // run numbers the cases, so each gets the folder case0, case1 and so on, with the defaults
    // file beside it, and no case sees another's keys or reports.
    const auto folder = root / ("case" + std::to_string(run++));
    const auto defaults = platform::UserDefaults::createWithPath(folder + ".plist");
    // An empty optional leaves the key unset, which differs from writing false as the "both turned
    // back on" case does.
    if (test.byUser) defaults->setObject(*test.byUser, CrashReportingStart::kDisabledByUserKey);
    if (test.byRemote) {
      defaults->setObject(*test.byRemote, CrashReportingStart::kDisabledByRemoteConfigurationKey);
    }
    const auto manager = CrashReportManager::create(folder);
    EXPECT_EQ(CrashReportingStart::startUnlessDisabled(*defaults, kIdentifier, *manager),
              test.starts);
    EXPECT_EQ(manager->started(), test.starts);
    // The identifier and submission settings are only checked when a start is expected, because an
    // unstarted manager has none to check.
    if (test.starts) {
      EXPECT_EQ(manager->identifier(), kIdentifier);
      EXPECT_TRUE(manager->automaticSubmission());
      EXPECT_FALSE(manager->askUserDetails());
      EXPECT_FALSE(manager->feedbackEnabled());
      EXPECT_FALSE(manager->metricsEnabled());
    }
  }
}

TEST(CrashReportingStartTest, WithoutAnIdentifierNothingStarts) {
  platform::testing::TemporaryRoot root{{.withHome = true}};
  const auto defaults = platform::UserDefaults::createWithPath(root / "suite.plist");
  const auto manager = CrashReportManager::create(root / "reports");
  // With no identifier the call returns false and the manager stays unstarted, even though no
  // switch is set.
  EXPECT_FALSE(CrashReportingStart::startUnlessDisabled(*defaults, std::nullopt, *manager));
  EXPECT_FALSE(manager->started());
}

}  // namespace
}  // namespace bellwick
