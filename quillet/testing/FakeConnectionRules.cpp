#include "quillet/testing/FakeConnectionRules.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

// Records connect() with its reason and hands the completion to connectAnswer. The delegate is
// kept as a weak pointer, so the fake never keeps it alive.
FakeConnectionRules::FakeConnectionRules(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

std::weak_ptr<ConnectionRulesDelegate> FakeConnectionRules::delegate() const {
  return delegateValue;
}

void FakeConnectionRules::setDelegate(std::weak_ptr<ConnectionRulesDelegate> delegate) {
  // Records only whether a delegate was given, not the object, so the recorded call can be
  // compared as a value.
  recorder.record("setDelegate", {recordedPresence(delegate)});
  delegateValue = delegate;
}

void FakeConnectionRules::connect(std::int32_t reason, Completion completion) {
  recorder.record("connect", {recordedValue(reason)});
  connectAnswer.handle(std::move(completion));
}

}  // namespace quillet::testing
