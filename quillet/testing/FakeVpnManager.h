#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/VpnManager.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A recording VPN manager. Records every call in `recorder`; completions wait for the test (see
// ScriptedCompletion) and are answered on the queue given at construction, else on the answering
// thread.
class FakeVpnManager final : public VpnManager {
 public:
  explicit FakeVpnManager(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  std::weak_ptr<VpnManagerDelegate> delegate() const override;
  void setDelegate(std::weak_ptr<VpnManagerDelegate> delegate) override;
  std::int64_t status() const override;
  void connectWithFqdn(const std::string& fqdn, Completion completion) override;
  void disconnect(Completion completion) override;
  void currentFqdn(AddressCompletion completion) override;
  void gatewayIpAddress(AddressCompletion completion) override;
  void installProfile(const std::string& profile, Completion completion) override;
  void removeProfile(Completion completion) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  ScriptedCompletion<Completion> connectWithFqdnAnswer{recorder};
  ScriptedCompletion<Completion> disconnectAnswer{recorder};
  ScriptedCompletion<AddressCompletion> currentFqdnAnswer{recorder};
  ScriptedCompletion<AddressCompletion> gatewayIpAddressAnswer{recorder};
  ScriptedCompletion<Completion> installProfileAnswer{recorder};
  ScriptedCompletion<Completion> removeProfileAnswer{recorder};
  // What the getters answer.
  std::weak_ptr<VpnManagerDelegate> delegateValue{};
  std::int64_t statusValue{};
};

}  // namespace quillet::testing
