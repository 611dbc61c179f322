#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

// A process of the user, as the workspace describes it.
struct RunningApplication {
  pid_t processIdentifier = 0;
  // "CFBundleIdentifier" of its application bundle; nothing for a program that lies in
  // no bundle, or whose bundle names no identifier.
  std::optional<std::string> bundleIdentifier;
  // The bundle's name, or the executable's file name for a program in no bundle.
  std::string localizedName;
  // The application bundle; empty for a program in no bundle.
  std::string bundlePath;
  std::string executablePath;

  bool operator==(const RunningApplication&) const = default;
};

}  // namespace platform
