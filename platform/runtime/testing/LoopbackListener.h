#pragma once

#include <cstdint>

#include "platform/runtime/Errno.h"

namespace platform::testing {

// A TCP port on 127.0.0.1 that accepts connections (the kernel completes them from the
// backlog); nothing is read from them unless its owner accepts them from fd().
class LoopbackListener {
 public:
  LoopbackListener();

  std::uint16_t port() const { return port_; }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

}  // namespace platform::testing
