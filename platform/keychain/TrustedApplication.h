#pragma once

#include <optional>
#include <string>

#include "platform/keychain/KeychainStatus.h"

namespace platform::keychain {

// One program that an item's access list trusts, named by its executable's canonical
// path. A program is recognised by the executable it runs from (/proc/self/exe), so a
// copy of a trusted program elsewhere is a stranger.
class TrustedApplication {
 public:
  // A reference to the executable at `path`, or to the calling program itself when no
  // path is given. Fails with kFileNotFound when no executable file is there: a
  // program that is not installed cannot be trusted yet.
  static Status create(const std::optional<std::string>& path,
                       std::optional<TrustedApplication>& application);

  // The canonical path of the calling program's executable.
  static std::string callerExecutable();

  // For reading stored access lists back.
  static TrustedApplication fromStoredPath(std::string executable);

  const std::string& executable() const { return executable_; }

 private:
  explicit TrustedApplication(std::string executable) : executable_(std::move(executable)) {}

  std::string executable_;
};

}  // namespace platform::keychain
