#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/ConnectionRules.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// Recording connection rules. Records every call in `recorder`; completions wait for the test (see
// ScriptedCompletion) and are answered on the queue given at construction, else on the answering
// thread.
class FakeConnectionRules final : public ConnectionRules {
 public:
  explicit FakeConnectionRules(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  std::weak_ptr<ConnectionRulesDelegate> delegate() const override;
  void setDelegate(std::weak_ptr<ConnectionRulesDelegate> delegate) override;
  void connect(std::int32_t reason, Completion completion) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  ScriptedCompletion<Completion> connectAnswer{recorder};
  // What the getters answer.
  std::weak_ptr<ConnectionRulesDelegate> delegateValue{};
};

}  // namespace quillet::testing
