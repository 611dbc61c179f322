/*
 * Each scheduleIpAddressChange request is recorded by name, without arguments, so tests can count
 * requests through recorder.
 */
#include "quillet/testing/FakeIpChangeScheduler.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeIpChangeScheduler::FakeIpChangeScheduler(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

void FakeIpChangeScheduler::scheduleIpAddressChange() {
  recorder.record("scheduleIpAddressChange");
}

}  // namespace quillet::testing
