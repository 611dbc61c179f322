/*
 * Answers the tracker's getters from fields the test sets and records the two update calls by
 * name. It holds wifiStatus completions until the test answers them.
 */
#include "quillet/testing/FakeWiFiTracker.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeWiFiTracker::FakeWiFiTracker(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

// Returns the fake's own observable, which starts as an empty set, so the caller and the test
// share one instance.
Observable<std::set<std::string>>& FakeWiFiTracker::networkDisplayNames() {
  return networkDisplayNames_;
}

Observable<std::set<NetworkInterface>>& FakeWiFiTracker::primaryInterfaces() {
  return primaryInterfaces_;
}

Observable<std::set<std::string>>& FakeWiFiTracker::ssids() { return ssids_; }

std::vector<std::string> FakeWiFiTracker::secureSSIDs() const { return secureSSIDsValue; }

std::vector<std::string> FakeWiFiTracker::unsecureSSIDs() const { return unsecureSSIDsValue; }

void FakeWiFiTracker::updateSSIDs() { recorder.record("updateSSIDs"); }

void FakeWiFiTracker::updatePrimaryInterfaces() { recorder.record("updatePrimaryInterfaces"); }

void FakeWiFiTracker::wifiStatus(StatusCompletion completion) {
  // Recorded first, so the call appears in the recorder even before the completion is answered.
  recorder.record("wifiStatus");
  wifiStatusAnswer.handle(std::move(completion));
}

}  // namespace quillet::testing
