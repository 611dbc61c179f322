#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/IpChangeScheduler.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// Records the IP changes asked for.
class FakeIpChangeScheduler final : public IpChangeScheduler {
 public:
  explicit FakeIpChangeScheduler(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void scheduleIpAddressChange() override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;
};

}  // namespace quillet::testing
