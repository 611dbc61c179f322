/*
 * Implements the power fake. sleeping returns a reference to the same observable every time, so
 * the value the test sets is what callers read.
 */
#include "quillet/testing/FakePowerManagement.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakePowerManagement::FakePowerManagement(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

Observable<bool>& FakePowerManagement::sleeping() { return sleeping_; }

}  // namespace quillet::testing
