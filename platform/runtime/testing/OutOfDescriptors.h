#pragma once

#include <sys/resource.h>

namespace platform::testing {

// While alive, this process can make no new descriptor: every open fails with EMFILE,
// as when it has run out of them. Every thread of the process is held to it.
class OutOfDescriptors {
 public:
  OutOfDescriptors();
  ~OutOfDescriptors();
  OutOfDescriptors(const OutOfDescriptors&) = delete;
  OutOfDescriptors& operator=(const OutOfDescriptors&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace platform::testing
