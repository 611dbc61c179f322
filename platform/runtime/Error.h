#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {

// A failure as a value: completions receive their results and then
// std::optional<Error>.
struct Error {
  static constexpr const char* kPosixDomain = "NSPOSIXErrorDomain";

  std::string domain;
  long code = 0;
  std::string description;
  std::shared_ptr<const Error> underlying;

  // An error in the POSIX domain for an errno value, described by the system's text.
  static Error posix(int errorNumber);

  bool operator==(const Error& other) const;
};

using OptionalError = std::optional<Error>;

}  // namespace platform
