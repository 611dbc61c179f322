/*
 * Implements the recording network connection. Each call is logged in recorder, and connect passes
 * its completion to connectAnswer instead of running it. The getters return whatever the test
 * stored in the public *Value fields or in status_.
 */
#include "quillet/testing/FakeNetworkConnection.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

// The queue goes only to the recorder, which connectAnswer was built on.
FakeNetworkConnection::FakeNetworkConnection(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

void FakeNetworkConnection::searchNetworkServices() { recorder.record("searchNetworkServices"); }

void FakeNetworkConnection::connect(Completion completion) {
  recorder.record("connect");
  connectAnswer.handle(std::move(completion));
}

platform::OptionalError FakeNetworkConnection::disconnect() {
  recorder.record("disconnect");
  return disconnectValue;
}

std::string FakeNetworkConnection::serviceName() const { return serviceNameValue; }

std::optional<std::string> FakeNetworkConnection::vpnServerIpAddress() const {
  return vpnServerIpAddressValue;
}

Observable<std::int32_t>& FakeNetworkConnection::status() { return status_; }

void FakeNetworkConnection::setServiceNameWithProfile(const std::vector<std::uint8_t>& profile) {
  recorder.record("setServiceNameWithProfile", {recordedValue(profile)});
}

}  // namespace quillet::testing
