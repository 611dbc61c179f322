/*
 * The flag getters read the three observables that tests drive. Each asynchronous operation
 * records its name and arguments in recorder, then hands its completion to the matching
 * ScriptedCompletion. Because recording comes first, a test sees the call before it decides the
 * answer.
 */
#include "quillet/testing/FakeKillSwitch.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeKillSwitch::FakeKillSwitch(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

// None of the three getters records a call; each reads only the observable's current value.
bool FakeKillSwitch::enabled() const { return enabledObservable_.value(); }

Observable<bool>& FakeKillSwitch::enabledObservable() { return enabledObservable_; }

bool FakeKillSwitch::active() const { return activeObservable_.value(); }

Observable<bool>& FakeKillSwitch::activeObservable() { return activeObservable_; }

bool FakeKillSwitch::allowAccessToLocalNetworks() const {
  return allowAccessToLocalNetworksObservable_.value();
}

Observable<bool>& FakeKillSwitch::allowAccessToLocalNetworksObservable() {
  return allowAccessToLocalNetworksObservable_;
}

void FakeKillSwitch::state(StateCompletion completion) {
  recorder.record("state");
  stateAnswer.handle(std::move(completion));
}

void FakeKillSwitch::setWithEnabled(bool enabled, bool active, bool allowAccessToLocalNetworks,
                                    Completion completion) {
  // The flags are recorded in parameter order, so tests match enabled, active and
  // allowAccessToLocalNetworks by position.
  recorder.record("setWithEnabled", {recordedValue(enabled), recordedValue(active),
                                     recordedValue(allowAccessToLocalNetworks)});
  setWithEnabledAnswer.handle(std::move(completion));
}

void FakeKillSwitch::setWithActive(bool active, Completion completion) {
  recorder.record("setWithActive", {recordedValue(active)});
  setWithActiveAnswer.handle(std::move(completion));
}

void FakeKillSwitch::updateAnchorWithCompletion(Completion completion) {
  recorder.record("updateAnchorWithCompletion");
  updateAnchorWithCompletionAnswer.handle(std::move(completion));
}

void FakeKillSwitch::updateRemoteServicesWithCompletion(Completion completion) {
  recorder.record("updateRemoteServicesWithCompletion");
  updateRemoteServicesWithCompletionAnswer.handle(std::move(completion));
}

}  // namespace quillet::testing
