/*
 * Records each openPreferences() call. The operation takes no completion, so nothing waits on the
 * test.
 */
#include "quillet/testing/FakeConnectionRulesDelegate.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeConnectionRulesDelegate::FakeConnectionRulesDelegate(
    std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

void FakeConnectionRulesDelegate::openPreferences() { recorder.record("openPreferences"); }

}  // namespace quillet::testing
