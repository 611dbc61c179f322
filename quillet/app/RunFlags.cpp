/*
 * Swaps the stored last-run versions for the current ones and derives the first-run and update
 * flags from what was stored.
 */
#include "quillet/app/RunFlags.h"

namespace quillet {

RunFlags recordRun(platform::UserDefaults& suite, const std::string& bundleShortVersion,
                   const std::string& bundleBuild) {
  RunFlags flags;
  // Each key is read before it is overwritten, so the flags hold the previous start's values.
  flags.lastRunBundleShortVersion = suite.stringForKey(kLastRunBundleShortVersionKey);
  suite.setObject(bundleShortVersion, kLastRunBundleShortVersionKey);
  flags.lastRunBundleBuild = suite.stringForKey(kLastRunBundleBuildKey);
  suite.setObject(bundleBuild, kLastRunBundleBuildKey);

  // Example: stored "2.1"/"40" and current "2.1"/"41" give firstRun false and updated true. No
  // stored short version gives a first run that never counts as an update.
  if (!flags.lastRunBundleShortVersion) {
    flags.firstRunAfterInstallation = true;
    flags.updatedSinceLastRun = false;
  } else {
    flags.firstRunAfterInstallation = false;
    flags.updatedSinceLastRun = !(*flags.lastRunBundleShortVersion == bundleShortVersion &&
                                  flags.lastRunBundleBuild == bundleBuild);
  }
  return flags;
}

}  // namespace quillet
