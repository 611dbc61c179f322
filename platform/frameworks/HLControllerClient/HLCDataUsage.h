#pragma once

#include "platform/runtime/PropertyValue.h"

namespace platform::frameworks::hlc {

// The account's data usage as the backend controller reports it. The agent passes it
// through without reading it.
struct HLCDataUsage {
  platform::PropertyValue::Dictionary values{};

  bool operator==(const HLCDataUsage&) const = default;
};

}  // namespace platform::frameworks::hlc
