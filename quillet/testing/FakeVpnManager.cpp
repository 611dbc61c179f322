/*
 * Implements a recording VPN manager for tests: commands log their name and arguments, then hand
 * their completion to a scripted answer slot; delegate and status come from public fields.
 */
#include "quillet/testing/FakeVpnManager.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeVpnManager::FakeVpnManager(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

std::weak_ptr<VpnManagerDelegate> FakeVpnManager::delegate() const { return delegateValue; }

void FakeVpnManager::setDelegate(std::weak_ptr<VpnManagerDelegate> delegate) {
  // Only whether a delegate was given is recorded, not the pointer itself; the weak_ptr is kept
  // without locking, so delegate() may return one that has expired.
  recorder.record("setDelegate", {recordedPresence(delegate)});
  delegateValue = delegate;
}

// No call here changes statusValue; the test sets it.
std::int64_t FakeVpnManager::status() const { return statusValue; }

void FakeVpnManager::connectWithFqdn(const std::string& fqdn, Completion completion) {
  recorder.record("connectWithFqdn", {recordedValue(fqdn)});
  connectWithFqdnAnswer.handle(std::move(completion));
}

void FakeVpnManager::disconnect(Completion completion) {
  recorder.record("disconnect");
  disconnectAnswer.handle(std::move(completion));
}

void FakeVpnManager::currentFqdn(AddressCompletion completion) {
  recorder.record("currentFqdn");
  currentFqdnAnswer.handle(std::move(completion));
}

void FakeVpnManager::gatewayIpAddress(AddressCompletion completion) {
  recorder.record("gatewayIpAddress");
  gatewayIpAddressAnswer.handle(std::move(completion));
}

void FakeVpnManager::installProfile(const std::string& profile, Completion completion) {
  // The profile is recorded so tests can check what was asked to be installed.
  recorder.record("installProfile", {recordedValue(profile)});
  installProfileAnswer.handle(std::move(completion));
}

void FakeVpnManager::removeProfile(Completion completion) {
  recorder.record("removeProfile");
  removeProfileAnswer.handle(std::move(completion));
}

}  // namespace quillet::testing
