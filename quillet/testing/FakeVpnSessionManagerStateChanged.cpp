/*
 * Records each session-manager state callback as a named call, with its arguments turned into
 * property-list values by recordedValue. A test can then check which states were reported, in what
 * order and with what data. The session manager reference passed to every callback is ignored and
 * never recorded. Recording goes through `recorder`, which is built from the dispatch queue given
 * at construction.
 */
#include "quillet/testing/FakeVpnSessionManagerStateChanged.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeVpnSessionManagerStateChanged::FakeVpnSessionManagerStateChanged(
    std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

// The authorization result records as its integer value, and a null location records as null.
void FakeVpnSessionManagerStateChanged::authorizationError(
    VpnSessionManagerProtocol& /*sessionManager*/, HLCAuthorizationResult result,
    std::shared_ptr<const HLCLocation> location) {
  recorder.record("authorizationError", {recordedValue(result), recordedValue(location)});
}

// The error records as a dictionary of domain, code and description, placed after the reason and
// before the location.
void FakeVpnSessionManagerStateChanged::connectFailed(VpnSessionManagerProtocol& /*sessionManager*/,
                                                      std::int32_t reason,
                                                      const platform::Error& error,
                                                      std::shared_ptr<const HLCLocation> location) {
  recorder.record("connectFailed",
                  {recordedValue(reason), recordedValue(error), recordedValue(location)});
}

void FakeVpnSessionManagerStateChanged::connecting(VpnSessionManagerProtocol& /*sessionManager*/,
                                                   std::int32_t reason,
                                                   std::shared_ptr<const HLCLocation> location) {
  recorder.record("connecting", {recordedValue(reason), recordedValue(location)});
}

void FakeVpnSessionManagerStateChanged::reconnecting(VpnSessionManagerProtocol& /*sessionManager*/,
                                                     std::int32_t reason,
                                                     std::shared_ptr<const HLCLocation> location) {
  recorder.record("reconnecting", {recordedValue(reason), recordedValue(location)});
}

// The location list is recorded after the location. If either pointer is null, its slot records
// null, so the call always keeps three arguments.
void FakeVpnSessionManagerStateChanged::connected(VpnSessionManagerProtocol& /*sessionManager*/,
                                                  std::int32_t reason,
                                                  std::shared_ptr<const HLCLocation> location,
                                                  std::shared_ptr<const HLCLocationList> list) {
  recorder.record("connected",
                  {recordedValue(reason), recordedValue(location), recordedValue(list)});
}

void FakeVpnSessionManagerStateChanged::disconnecting(VpnSessionManagerProtocol& /*sessionManager*/,
                                                      std::int32_t reason) {
  recorder.record("disconnecting", {recordedValue(reason)});
}

// Only this callback takes an optional reason: an empty reason records as null, and a set one
// records as its integer.
void FakeVpnSessionManagerStateChanged::disconnected(VpnSessionManagerProtocol& /*sessionManager*/,
                                                     std::optional<std::int32_t> reason,
                                                     std::shared_ptr<const HLCLocation> location) {
  recorder.record("disconnected", {recordedValue(reason), recordedValue(location)});
}

}  // namespace quillet::testing
