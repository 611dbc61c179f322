#pragma once

#include <chrono>

// Where the installation puts what the whole-product tests start and watch, relative to
// the installed root.
namespace e2e::installed {

inline constexpr const char* kMainApp = "/Applications/VYR! Tulnet.app/Contents/MacOS/VYR! Tulnet";
inline constexpr const char* kAgent =
    "/Applications/VYR! Tulnet.app/Contents/Library/LoginItems/Quillet.app/Contents/MacOS/Quillet";
inline constexpr const char* kWarrend = "/usr/sbin/warrend";
// The agent's XPC socket in the runtime folder the tests give it.
inline constexpr const char* kAgentSocket = "/run/user/vyrtulnet-xpc/Quillet";
// Where the main application's instances that the agent starts write.
inline constexpr const char* kLaunchedOutput = "/var/log/main-app.log";

// How long an installation may take. It copies about 300 MB and rewrites the search path
// of every program and library; where a loaded machine runs several tests that install at
// once, that took more than two minutes.
inline constexpr std::chrono::seconds kInstallLimit{300};

}  // namespace e2e::installed
