#include "quillet/testing/FakeVpnSessionManagerTransitions.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeVpnSessionManagerTransitions::FakeVpnSessionManagerTransitions(
    std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

void FakeVpnSessionManagerTransitions::authorizationError(
    VpnSessionManagerProtocol& /*sessionManager*/, HLCAuthorizationResult result,
    std::shared_ptr<const HLCLocation> location) {
  recorder.record("authorizationError", {recordedValue(result), recordedValue(location)});
}

void FakeVpnSessionManagerTransitions::connectFailed(VpnSessionManagerProtocol& /*sessionManager*/,
                                                     std::int32_t reason,
                                                     const platform::Error& error,
                                                     std::shared_ptr<const HLCLocation> location) {
  recorder.record("connectFailed",
                  {recordedValue(reason), recordedValue(error), recordedValue(location)});
}

void FakeVpnSessionManagerTransitions::connecting(VpnSessionManagerProtocol& /*sessionManager*/,
                                                  std::int32_t reason,
                                                  std::shared_ptr<const HLCLocation> location) {
  recorder.record("connecting", {recordedValue(reason), recordedValue(location)});
}

void FakeVpnSessionManagerTransitions::reconnecting(VpnSessionManagerProtocol& /*sessionManager*/,
                                                    std::int32_t reason,
                                                    std::shared_ptr<const HLCLocation> location) {
  recorder.record("reconnecting", {recordedValue(reason), recordedValue(location)});
}

void FakeVpnSessionManagerTransitions::connected(VpnSessionManagerProtocol& /*sessionManager*/,
                                                 std::int32_t reason,
                                                 std::shared_ptr<const HLCLocation> location,
                                                 std::shared_ptr<const HLCLocationList> list) {
  recorder.record("connected",
                  {recordedValue(reason), recordedValue(location), recordedValue(list)});
}

void FakeVpnSessionManagerTransitions::disconnecting(VpnSessionManagerProtocol& /*sessionManager*/,
                                                     std::int32_t reason) {
  recorder.record("disconnecting", {recordedValue(reason)});
}

void FakeVpnSessionManagerTransitions::disconnected(VpnSessionManagerProtocol& /*sessionManager*/,
                                                    std::optional<std::int32_t> reason,
                                                    std::shared_ptr<const HLCLocation> location) {
  recorder.record("disconnected", {recordedValue(reason), recordedValue(location)});
}

void FakeVpnSessionManagerTransitions::setStatusBarController(
    std::shared_ptr<StatusBarController> controller) {
  recorder.record("setStatusBarController", {recordedPresence(controller)});
}

void FakeVpnSessionManagerTransitions::disconnectedKillSwitchDisabledWithVpnSessionManager(
    VpnSessionManagerProtocol& /*sessionManager*/) {
  recorder.record("disconnectedKillSwitchDisabledWithVpnSessionManager");
}

}  // namespace quillet::testing
