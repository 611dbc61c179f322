/*
 * Tests recordRun, which reads the short version and build stored by the previous start from a
 * defaults suite. It derives the first-run and updated flags from them, then stores the current
 * pair. A table runs each stored combination against the current 5.3 and 1234. A sequence then
 * runs four starts on one suite.
 */
#include <gtest/gtest.h>

#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/app/RunFlags.h"

namespace quillet {
namespace {

// A non-text stored value such as 5 comes back as an absent last-run field, as the checks on the
// returned strings expect.
struct RunCase {
  const char* name;
  platform::PropertyValue storedShortVersion;  // null: nothing stored
  platform::PropertyValue storedBuild;
  bool firstRun;
  bool updated;
};

TEST(RunFlagsTest, FlagsFollowWhatThePreviousStartRecorded) {
  // The first-run flag follows only the stored short version: a missing or non-text one counts as
  // a first start, even with a build stored. Otherwise a changed short version, a changed build or
  // a missing build each count as updated. For example, stored 5.3 without a build against
  // 5.3/1234 is updated.
  const RunCase cases[] = {
      {"first start", {}, {}, true, false},
      {"same short version and build", "5.3", "1234", false, false},
      {"new build", "5.3", "1233", false, true},
      {"new short version", "5.2", "1234", false, true},
      {"stored short version without a build", "5.3", {}, false, true},
      {"stored build without a short version", {}, "1234", true, false},
      {"stored short version that is not a text", 5, "1234", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TemporaryDirectory folder;
    const auto suite = platform::UserDefaults::createWithPath(folder / "suite.plist");
    suite->setObject(c.storedShortVersion, kLastRunBundleShortVersionKey);
    suite->setObject(c.storedBuild, kLastRunBundleBuildKey);

    // Each case gets its own temporary folder and suite, so nothing carries over between cases.
    const auto flags = recordRun(*suite, "5.3", "1234");

    EXPECT_EQ(flags.firstRunAfterInstallation, c.firstRun);
    EXPECT_EQ(flags.updatedSinceLastRun, c.updated);
    EXPECT_EQ(flags.lastRunBundleShortVersion, c.storedShortVersion.asString()
                                                   ? std::optional(*c.storedShortVersion.asString())
                                                   : std::nullopt);
    EXPECT_EQ(flags.lastRunBundleBuild,
              c.storedBuild.asString() ? std::optional(*c.storedBuild.asString()) : std::nullopt);
    // Whatever the flags were, the next start compares against this one.
    EXPECT_EQ(suite->stringForKey(kLastRunBundleShortVersionKey), "5.3");
    EXPECT_EQ(suite->stringForKey(kLastRunBundleBuildKey), "1234");
  }
}

TEST(RunFlagsTest, FirstStartThenSameVersionThenNewBuild) {
  platform::testing::TemporaryDirectory folder;
  const auto suite = platform::UserDefaults::createWithPath(folder / "suite.plist");

  // The first call stores 5.3/1, so the second sees the same pair and sets neither flag. The third
  // brings build 2 and is updated, and the fourth then matches it.
  EXPECT_EQ(recordRun(*suite, "5.3", "1"), (RunFlags{std::nullopt, std::nullopt, true, false}));
  EXPECT_EQ(recordRun(*suite, "5.3", "1"), (RunFlags{"5.3", "1", false, false}));
  EXPECT_EQ(recordRun(*suite, "5.3", "2"), (RunFlags{"5.3", "1", false, true}));
  EXPECT_EQ(recordRun(*suite, "5.3", "2"), (RunFlags{"5.3", "2", false, false}));
}

}  // namespace
}  // namespace quillet
