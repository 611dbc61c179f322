/*
 * Records each session-delegate step as a named call, with its arguments converted by
 * recordedValue, into a shared CallRecorder rather than acting on it. It is templated on the base
 * so that any class that is, or derives from, the session delegate gets the same recording
 * overrides. Each override ignores the session manager it is handed and records only the step's
 * own arguments, in declaration order. Tests then read the calls back from `recorder` in the order
 * the steps arrived.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/VpnSessionManagerStateChanged.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

// Records every session step told to a `Base` that is, or derives from, the session
// delegate, so the delegate's fake and the transitions' fake record them alike.
template <typename Base>
class RecordingStateChanged : public Base {
 public:
  // The queue is handed straight to the recorder; no step delivers anything itself, so the queue
  // only matters to whatever answers through that recorder.
  explicit RecordingStateChanged(std::shared_ptr<platform::DispatchQueue> queue)
      : recorder(std::move(queue)) {}

  // The manager reference is left out, so two managers reporting the same step record identical
  // calls.
  void authorizationError(VpnSessionManagerProtocol& /*sessionManager*/,
                          HLCAuthorizationResult result,
                          std::shared_ptr<const HLCLocation> location) override {
    recorder.record("authorizationError", {recordedValue(result), recordedValue(location)});
  }
  void connectFailed(VpnSessionManagerProtocol& /*sessionManager*/, std::int32_t reason,
                     const platform::Error& error,
                     std::shared_ptr<const HLCLocation> location) override {
    recorder.record("connectFailed",
                    {recordedValue(reason), recordedValue(error), recordedValue(location)});
  }
  void connecting(VpnSessionManagerProtocol& /*sessionManager*/, std::int32_t reason,
                  std::shared_ptr<const HLCLocation> location) override {
    recorder.record("connecting", {recordedValue(reason), recordedValue(location)});
  }
  void reconnecting(VpnSessionManagerProtocol& /*sessionManager*/, std::int32_t reason,
                    std::shared_ptr<const HLCLocation> location) override {
    recorder.record("reconnecting", {recordedValue(reason), recordedValue(location)});
  }
  void connected(VpnSessionManagerProtocol& /*sessionManager*/, std::int32_t reason,
                 std::shared_ptr<const HLCLocation> location,
                 std::shared_ptr<const HLCLocationList> list) override {
    recorder.record("connected",
                    {recordedValue(reason), recordedValue(location), recordedValue(list)});
  }
  // This step carries no location, so its recorded argument list has a single entry.
  void disconnecting(VpnSessionManagerProtocol& /*sessionManager*/, std::int32_t reason) override {
    recorder.record("disconnecting", {recordedValue(reason)});
  }
  // The reason is optional here alone and is passed to recordedValue as the optional itself, not
  // unwrapped.
  void disconnected(VpnSessionManagerProtocol& /*sessionManager*/,
                    std::optional<std::int32_t> reason,
                    std::shared_ptr<const HLCLocation> location) override {
    recorder.record("disconnected", {recordedValue(reason), recordedValue(location)});
  }

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;
};

}  // namespace quillet::testing
