/*
 * Implements recording connection IP information for tests: requests that take a completion log
 * their name and park the completion in a scripted answer slot, and the plain getters hand back
 * public fields the test has preset.
 */
#include "quillet/testing/FakeVpnConnectionIpInfo.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeVpnConnectionIpInfo::FakeVpnConnectionIpInfo(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

// Returned by reference, so the code under test and the test observe and drive the same instance.
Observable<std::optional<IPAddressInfo>>& FakeVpnConnectionIpInfo::publicAddressInfo() {
  return publicAddressInfo_;
}

Observable<std::optional<IPAddressInfo>>& FakeVpnConnectionIpInfo::realAddressInfo() {
  return realAddressInfo_;
}

Observable<std::optional<SessionDetails>>& FakeVpnConnectionIpInfo::sessionDetails() {
  return sessionDetails_;
}

void FakeVpnConnectionIpInfo::refresh(DictionaryCompletion completion) {
  recorder.record("refresh");
  refreshAnswer.handle(std::move(completion));
}

void FakeVpnConnectionIpInfo::onConnect(ConnectCompletion completion) {
  recorder.record("onConnect");
  onConnectAnswer.handle(std::move(completion));
}

// There is no completion here, so the call is only recorded.
void FakeVpnConnectionIpInfo::onDisconnect() { recorder.record("onDisconnect"); }

void FakeVpnConnectionIpInfo::dictionary(DictionaryCompletion completion) {
  recorder.record("dictionary");
  dictionaryAnswer.handle(std::move(completion));
}

std::optional<std::string> FakeVpnConnectionIpInfo::publicIpAddress() const {
  return publicIpAddressValue;
}

std::optional<std::string> FakeVpnConnectionIpInfo::realIpAddress() const {
  return realIpAddressValue;
}

std::optional<std::string> FakeVpnConnectionIpInfo::sessionId() const { return sessionIdValue; }

std::optional<double> FakeVpnConnectionIpInfo::latitude() const { return latitudeValue; }

std::optional<double> FakeVpnConnectionIpInfo::longitude() const { return longitudeValue; }

std::optional<std::string> FakeVpnConnectionIpInfo::country() const { return countryValue; }

std::optional<std::string> FakeVpnConnectionIpInfo::city() const { return cityValue; }

std::shared_ptr<const HLCLocation> FakeVpnConnectionIpInfo::locationWithLocationList(
    const HLCLocationList& list) const {
  // Records the list despite being const, which works because the recorder is mutable; the answer
  // is the preset location whatever the list holds, null until the test sets one.
  recorder.record("locationWithLocationList", {recordedValue(list)});
  return locationWithLocationListValue;
}

}  // namespace quillet::testing
