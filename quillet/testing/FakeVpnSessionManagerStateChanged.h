#pragma once

#include <memory>
#include <utility>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/VpnSessionManagerStateChanged.h"
#include "quillet/testing/RecordingStateChanged.h"

namespace quillet::testing {

// A recording session delegate: records every step it is told of.
class FakeVpnSessionManagerStateChanged final
    : public RecordingStateChanged<VpnSessionManagerStateChanged> {
 public:
  explicit FakeVpnSessionManagerStateChanged(
      std::shared_ptr<platform::DispatchQueue> queue = nullptr)
      : RecordingStateChanged(std::move(queue)) {}
};

}  // namespace quillet::testing
