#pragma once

#include <string>

#include "platform/runtime/testing/TemporaryRoot.h"
#include "warrend/ConnectionLoop.h"

namespace bench {

// The daemon's loop, listener, kill switch and request connections put together as its
// main() does, but in this process and under a temporary root, so the process's
// allocation counter sees what serving a request costs the daemon's own code.
class InProcessDaemon {
 public:
  InProcessDaemon();
  InProcessDaemon(const InProcessDaemon&) = delete;
  InProcessDaemon& operator=(const InProcessDaemon&) = delete;

  const std::string& socketPath() const { return socketPath_; }

 private:
  // Declared first, so the loop and its participants are gone before the root is.
  platform::testing::TemporaryRoot root_;
  std::string socketPath_;
  warrend::ConnectionLoop loop_;
};

}  // namespace bench
