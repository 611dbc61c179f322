#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/runtime/Clock.h"

namespace warrend {

// Runs the system log tool for an agent that exports its connection log. The tool
// runs as root, so the request may only ask for what the agent asks for: "show" and
// its options, never another subcommand.
class LogExport {
 public:
  struct Output {
    std::string log;
  };
  using Result = std::variant<Output, std::string>;  // the tool's output or an error text

  // "/usr/bin/log" under the root.
  static std::string toolPath();
  // Runs the tool with `parameters` and returns its standard output, or the error text
  // of a refused request, a failed start or a non-zero exit status.
  static Result run(const std::vector<std::string>& parameters,
                    std::shared_ptr<platform::Clock> clock = platform::Clock::system());
};

}  // namespace warrend
