#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/CrashReporting.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// Recording crash-reporting switches that keep what they were set to.
class FakeCrashReporting final : public CrashReporting {
 public:
  explicit FakeCrashReporting(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  bool disabledByUser() const override;
  void setDisabledByUser(bool disabled) override;
  bool disabledByRemoteConfiguration() const override;
  void setDisabledByRemoteConfiguration(bool disabled) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;
  // What the getters answer.
  bool disabledByUserValue{};
  bool disabledByRemoteConfigurationValue{};
};

}  // namespace quillet::testing
