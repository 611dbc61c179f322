#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// Facts about the running process.
class ProcessInfo {
 public:
  // The process's name as the system reports it (the executable's file name).
  static std::string processName();
  static pid_t processIdentifier();
};

}  // namespace platform
