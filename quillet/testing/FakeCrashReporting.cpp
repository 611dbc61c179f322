/*
 * Holds two flags, one disabled by the user and one disabled by remote configuration. Each setter
 * records the new value and stores it. Each getter returns its stored flag without recording,
 * starting from whatever the header's fields start at.
 */
#include "quillet/testing/FakeCrashReporting.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeCrashReporting::FakeCrashReporting(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

bool FakeCrashReporting::disabledByUser() const { return disabledByUserValue; }

void FakeCrashReporting::setDisabledByUser(bool disabled) {
  recorder.record("setDisabledByUser", {recordedValue(disabled)});
  disabledByUserValue = disabled;
}

bool FakeCrashReporting::disabledByRemoteConfiguration() const {
  return disabledByRemoteConfigurationValue;
}

void FakeCrashReporting::setDisabledByRemoteConfiguration(bool disabled) {
  recorder.record("setDisabledByRemoteConfiguration", {recordedValue(disabled)});
  disabledByRemoteConfigurationValue = disabled;
}

}  // namespace quillet::testing
