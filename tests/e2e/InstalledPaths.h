#pragma once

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

}  // namespace e2e::installed
