#pragma once

#include <sys/types.h>

namespace quillet::app {

// The agent's folders in the user's home and its pid file, made before the application
// starts. Nothing here fails the start: each step that cannot be done is skipped.
class AgentFolders {
 public:
  // The double slash after the tilde belongs to the product's paths.
  static constexpr const char* kProductFolder = "~//Library/Application Support/VyrTulnet";
  static constexpr const char* kRunFolder = "~//Library/Application Support/VyrTulnet/run";
  static constexpr const char* kConfigFolder = "~//Library/Application Support/VyrTulnet/config";
  static constexpr const char* kPidFile =
      "~//Library/Application Support/VyrTulnet/run/korvelhalcyrahelper.pid";

  // Makes the run folder with the folders above it, closes the product, config and run
  // folders to everyone but the user, and writes `pid` to the pid file.
  static void prepare(pid_t pid);
};

}  // namespace quillet::app
