#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dismantra {

// The event argument handed to the install tool, in the form the telemetry sender
// takes: the last of the uninstaller's arguments that is "--event=" followed by one to
// four dot-separated numbers, else kDefaultEventArgument. Anything else is not passed
// on, since it would reach a tool run with administrator rights.
class EventArgument {
 public:
  static constexpr const char* kDefaultEventArgument = "--event=13.0.5.2";

  static std::string choose(const std::vector<std::string>& arguments);
  static bool isWellFormed(std::string_view argument);
};

}  // namespace dismantra
