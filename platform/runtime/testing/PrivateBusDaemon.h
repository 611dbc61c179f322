#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace platform::testing {

// A message bus daemon of a test's own, listening at `socketPath`, in place of the
// machine's system or session bus; ended with the object.
class PrivateBusDaemon {
 public:
  // Whether this machine has the daemon; a test without it skips.
  static bool available();

  explicit PrivateBusDaemon(const std::string& socketPath);
  ~PrivateBusDaemon();
  PrivateBusDaemon(const PrivateBusDaemon&) = delete;
  PrivateBusDaemon& operator=(const PrivateBusDaemon&) = delete;

  // Waits until the daemon listens: its socket's file shows a moment before, and a client
  // that connects in between is turned away.
  bool ready(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // The address a client is given, as the bus variables carry it.
  std::string address() const { return "unix:path=" + socketPath_; }

 private:
  std::string socketPath_;
  pid_t pid_ = -1;
};

}  // namespace platform::testing
