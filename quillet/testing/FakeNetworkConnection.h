#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/NetworkConnection.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A recording network service connection. Records every call in `recorder`; completions wait for
// the test (see ScriptedCompletion) and are answered on the queue given at construction, else on
// the answering thread. The real one answers connect on the main queue; pass it to match.
class FakeNetworkConnection final : public NetworkConnection {
 public:
  explicit FakeNetworkConnection(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void searchNetworkServices() override;
  void connect(Completion completion) override;
  platform::OptionalError disconnect() override;
  std::string serviceName() const override;
  std::optional<std::string> vpnServerIpAddress() const override;
  Observable<std::int32_t>& status() override;
  void setServiceNameWithProfile(const std::vector<std::uint8_t>& profile) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  ScriptedCompletion<Completion> connectAnswer{recorder};
  // What the getters answer.
  platform::OptionalError disconnectValue{};
  std::string serviceNameValue{};
  std::optional<std::string> vpnServerIpAddressValue{};

 private:
  Observable<std::int32_t> status_{std::int32_t{}};
};

}  // namespace quillet::testing
