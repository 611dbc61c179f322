#pragma once

#include <string>

namespace platform::frameworks::crashreports {

// Supplies the application's part of a crash report.
class CrashManagerDelegate {
 public:
  virtual ~CrashManagerDelegate() = default;

  // The application log that goes with the report.
  virtual std::string applicationLogForCrashManager() = 0;
};

}  // namespace platform::frameworks::crashreports
