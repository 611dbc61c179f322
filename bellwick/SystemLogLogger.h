#pragma once

#include <string_view>

#include "platform/runtime/Logger.h"

namespace bellwick {

// Writes each message as one line of the system log, where the service's own lines go,
// so that what the platform logs through the process-wide logger (the XPC listener's
// refusals among it) is seen with them. Those messages carry what a peer names (its
// program's path, a method's name), so they are escaped here (platform::escapedText), once
// for every message: a message is always one line and can never start a line of its own.
class SystemLogLogger final : public platform::Logger {
 public:
  explicit SystemLogLogger(platform::LogLevel level) : level_(level) {}

  platform::LogLevel level() const override { return level_; }
  void write(platform::LogLevel level, std::string_view function, std::string_view file, int line,
             std::string_view message) override;

 private:
  const platform::LogLevel level_;
};

}  // namespace bellwick
