#pragma once

#include <string>
#include <vector>

#include "platform/runtime/ProcessRunner.h"

namespace upwarden {

// The product's user-init script, run by absolute path with an argument vector.
class UserInitScript {
 public:
  static constexpr const char* kPath = "/Library/Application Support/VyrTulnet/hub/userinit.sh";

  // `path` is where the script lives on this machine.
  explicit UserInitScript(std::string path);

  // Runs the script and waits for it to end; logs when it could not be started or did
  // not end with status 0.
  void launch(const std::vector<std::string>& arguments) const;

 private:
  std::string path_;
  platform::ProcessRunner runner_;
};

}  // namespace upwarden
