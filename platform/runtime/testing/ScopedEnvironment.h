#pragma once

#include <optional>
#include <string>

namespace platform::testing {

// Sets (or, with nothing, unsets) one environment variable for the object's lifetime
// and restores the previous state afterwards. Tests only: the environment is shared
// by every thread of the process.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace platform::testing
