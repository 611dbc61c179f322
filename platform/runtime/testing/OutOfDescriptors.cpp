#include "platform/runtime/testing/OutOfDescriptors.h"

#include "platform/runtime/Logger.h"

namespace platform::testing {

OutOfDescriptors::OutOfDescriptors() {
  // The undefined-behaviour sanitizer needs a descriptor to check a virtual call of a
  // type it has not seen yet: the process's logger is called once while there are some.
  Logger::global()->level();
  ::getrlimit(RLIMIT_NOFILE, &saved_);
  rlimit none = saved_;
  none.rlim_cur = 0;
  ::setrlimit(RLIMIT_NOFILE, &none);
}

OutOfDescriptors::~OutOfDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

}  // namespace platform::testing
