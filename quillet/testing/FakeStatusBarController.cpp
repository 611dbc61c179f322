/*
 * Stands in for the status bar controller. Setters record the call and then keep the value, while
 * getters read it back without recording. The delegate, the manager and the defaults are guarded
 * by one mutex. The four flags are atomics that are read and written without it. Transition calls
 * only record their arguments and change no kept state.
 */
#include "quillet/testing/FakeStatusBarController.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

// Returns the weak pointer as stored. Callers must lock() it, and it is empty once the delegate is
// gone or if none was set.
std::weak_ptr<StatusBarControllerDelegate> FakeStatusBarController::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

std::weak_ptr<HLCManagerv4> FakeStatusBarController::hlcManagerv4() const {
  std::lock_guard lock(mutex_);
  return hlcManager_;
}

std::shared_ptr<platform::UserDefaults> FakeStatusBarController::suiteDefaults() const {
  std::lock_guard lock(mutex_);
  return defaults_;
}

void FakeStatusBarController::setDelegate(std::weak_ptr<StatusBarControllerDelegate> delegate) {
  // Recording comes before the lock is taken, so the recorder is not called while mutex_ is held.
  recorder.record("setDelegate", {recordedPresence(delegate)});
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void FakeStatusBarController::setHlcManagerv4(std::weak_ptr<HLCManagerv4> hlcManager) {
  recorder.record("setHlcManagerv4", {recordedPresence(hlcManager)});
  std::lock_guard lock(mutex_);
  hlcManager_ = std::move(hlcManager);
}

void FakeStatusBarController::setSuiteDefaults(std::shared_ptr<platform::UserDefaults> defaults) {
  recorder.record("setSuiteDefaults", {recordedPresence(defaults)});
  std::lock_guard lock(mutex_);
  defaults_ = std::move(defaults);
}

// The flags are atomics, so reads take no lock. The setter records before storing, so a reader on
// another thread may briefly see the old value after the entry exists.
bool FakeStatusBarController::statusItemHidden() const { return statusItemHidden_; }

void FakeStatusBarController::setStatusItemHidden(bool hidden) {
  recorder.record("setStatusItemHidden", {hidden});
  statusItemHidden_ = hidden;
}

bool FakeStatusBarController::changeIpAddressEnabled() const { return changeIpAddressEnabled_; }

void FakeStatusBarController::setChangeIpAddressEnabled(bool enabled) {
  recorder.record("setChangeIpAddressEnabled", {enabled});
  changeIpAddressEnabled_ = enabled;
}

bool FakeStatusBarController::quickAccessEnabled() const { return quickAccessEnabled_; }

void FakeStatusBarController::setQuickAccessEnabled(bool enabled) {
  recorder.record("setQuickAccessEnabled", {enabled});
  quickAccessEnabled_ = enabled;
}

bool FakeStatusBarController::speedTestEnabled() const { return speedTestEnabled_; }

void FakeStatusBarController::setSpeedTestEnabled(bool enabled) {
  recorder.record("setSpeedTestEnabled", {enabled});
  speedTestEnabled_ = enabled;
}

// Transitions keep no state, so the recorder entry is the only trace a test can check.
void FakeStatusBarController::transitionConnecting(std::string locationText) {
  recorder.record("transitionConnecting", {std::move(locationText)});
}

void FakeStatusBarController::transitionReconnecting(bool killSwitchActive) {
  recorder.record("transitionReconnecting", {killSwitchActive});
}

void FakeStatusBarController::transitionConnected(std::optional<std::string> locationText) {
  recorder.record("transitionConnected", {recordedValue(locationText)});
}

void FakeStatusBarController::transitionDisconnecting() {
  recorder.record("transitionDisconnecting");
}

// Both arguments go into one entry, in parameter order.
void FakeStatusBarController::transitionDisconnected(std::string locationText,
                                                     bool killSwitchActive) {
  recorder.record("transitionDisconnected", {std::move(locationText), killSwitchActive});
}

}  // namespace quillet::testing
