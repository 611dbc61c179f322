#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/VpnSessionManagerStateChanged.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A recording session delegate: records every step it is told of.
class FakeVpnSessionManagerStateChanged final : public VpnSessionManagerStateChanged {
 public:
  explicit FakeVpnSessionManagerStateChanged(
      std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void authorizationError(VpnSessionManagerProtocol& sessionManager, HLCAuthorizationResult result,
                          std::shared_ptr<const HLCLocation> location) override;
  void connectFailed(VpnSessionManagerProtocol& sessionManager, std::int32_t reason,
                     const platform::Error& error,
                     std::shared_ptr<const HLCLocation> location) override;
  void connecting(VpnSessionManagerProtocol& sessionManager, std::int32_t reason,
                  std::shared_ptr<const HLCLocation> location) override;
  void reconnecting(VpnSessionManagerProtocol& sessionManager, std::int32_t reason,
                    std::shared_ptr<const HLCLocation> location) override;
  void connected(VpnSessionManagerProtocol& sessionManager, std::int32_t reason,
                 std::shared_ptr<const HLCLocation> location,
                 std::shared_ptr<const HLCLocationList> list) override;
  void disconnecting(VpnSessionManagerProtocol& sessionManager, std::int32_t reason) override;
  void disconnected(VpnSessionManagerProtocol& sessionManager, std::optional<std::int32_t> reason,
                    std::shared_ptr<const HLCLocation> location) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;
};

}  // namespace quillet::testing
