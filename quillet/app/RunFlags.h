#pragma once

#include <optional>
#include <string>

#include "platform/runtime/UserDefaults.h"

namespace quillet {

// What the previous start of the agent left behind, and how this start relates to it.
struct RunFlags {
  std::optional<std::string> lastRunBundleShortVersion;
  std::optional<std::string> lastRunBundleBuild;
  bool firstRunAfterInstallation = false;
  bool updatedSinceLastRun = false;

  bool operator==(const RunFlags&) const = default;
};

// Suite keys of the versions the previous start recorded.
inline constexpr const char* kLastRunBundleShortVersionKey = "lastRunBundleShortVersion";
inline constexpr const char* kLastRunBundleBuildKey = "lastRunBundleVersion";

// Reads what the previous start recorded and records this start's versions in its
// place. Only a stored short version makes a start "not the first"; a stored build that
// is missing never equals the current one, so such a start counts as an update.
RunFlags recordRun(platform::UserDefaults& suite, const std::string& bundleShortVersion,
                   const std::string& bundleBuild);

}  // namespace quillet
