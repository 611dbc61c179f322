#pragma once

#include <string>

#include "platform/runtime/Error.h"

namespace platform {

// The errors of the workspace: their domain, codes and how they are made.
struct WorkspaceError {
  static constexpr const char* kDomain = "WorkspaceErrorDomain";

  enum Code : long {
    // The path is not a folder.
    kNotABundle = 1,
    // The bundle names no executable, or one that is missing or lies outside it.
    kNoExecutable = 2,
    // The executable or the URL opener could not be started (the POSIX error underlies).
    kLaunchFailed = 3,
    // The URL's scheme is not one the workspace opens, or the text is no URL.
    kUrlRefused = 4,
  };

  static Error make(Code code, std::string description, OptionalError underlying = std::nullopt);
};

}  // namespace platform
