/*
 * Records the two transition calls by name through the recorder inherited from
 * RecordingStateChanged, passing the queue on to that base.
 */
#include "quillet/testing/FakeVpnSessionManagerTransitions.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeVpnSessionManagerTransitions::FakeVpnSessionManagerTransitions(
    std::shared_ptr<platform::DispatchQueue> queue)
    : RecordingStateChanged(std::move(queue)) {}

void FakeVpnSessionManagerTransitions::setStatusBarController(
    std::shared_ptr<StatusBarController> controller) {
  // Only whether a controller was given is recorded: true for a pointer, false for null.
  recorder.record("setStatusBarController", {recordedPresence(controller)});
}

void FakeVpnSessionManagerTransitions::disconnectedKillSwitchDisabledWithVpnSessionManager(
    VpnSessionManagerProtocol& /*sessionManager*/) {
  recorder.record("disconnectedKillSwitchDisabledWithVpnSessionManager");
}

}  // namespace quillet::testing
