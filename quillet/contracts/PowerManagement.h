#pragma once

#include "quillet/core/Observable.h"

namespace quillet {

// Whether the machine is going to sleep or asleep.
class PowerManagement {
 public:
  virtual ~PowerManagement() = default;

  // Assigned on the main queue, only when the value changed.
  virtual Observable<bool>& sleeping() = 0;
};

}  // namespace quillet
