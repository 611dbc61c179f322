#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/Reachability.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A recording reachability monitor. Records every call in `recorder`; completions wait for the test
// (see ScriptedCompletion) and are answered on the queue given at construction, else on the
// answering thread. The real one answers on the main queue; pass it to match.
class FakeReachability final : public Reachability {
 public:
  explicit FakeReachability(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void checkWithTimeout(double seconds, CheckCompletion completion) override;
  void checkWithTimeout(double seconds, bool forceNetworkExchange,
                        CheckCompletion completion) override;
  void cancel() override;
  std::uint32_t flags() const override;
  bool networkReachable() const override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  ScriptedCompletion<CheckCompletion> checkWithTimeoutAnswer{recorder};
  ScriptedCompletion<CheckCompletion> checkWithTimeoutForceNetworkExchangeAnswer{recorder};
  // What the getters answer.
  std::uint32_t flagsValue{};
  bool networkReachableValue{};
};

}  // namespace quillet::testing
