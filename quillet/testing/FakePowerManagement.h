#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/PowerManagement.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A sleeping flag the test sets.
class FakePowerManagement final : public PowerManagement {
 public:
  explicit FakePowerManagement(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  Observable<bool>& sleeping() override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

 private:
  Observable<bool> sleeping_{bool{}};
};

}  // namespace quillet::testing
