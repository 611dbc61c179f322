/*
 * Implements a delegate double whose one callback only records the new and old status, so tests
 * can check which transitions were reported.
 */
#include "quillet/testing/FakeVpnManagerDelegate.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeVpnManagerDelegate::FakeVpnManagerDelegate(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

void FakeVpnManagerDelegate::vpnManagerStatusChanged(std::int64_t newStatus,
                                                     std::int64_t oldValue) {
  recorder.record("vpnManagerStatusChanged", {recordedValue(newStatus), recordedValue(oldValue)});
}

}  // namespace quillet::testing
