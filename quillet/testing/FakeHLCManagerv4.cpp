/*
 * Implements the backend controller contract for tests. Every asynchronous or mutating call is
 * logged in recorder under its own name with its arguments, and its completion is passed to the
 * answer member of the same method, which is built on that recorder. Plain getters only return the
 * public *Value fields and log nothing. setHerrik writes herrikValue, so herrik() then returns
 * what was set. Calls without completions are logged and otherwise do nothing.
 */
#include "quillet/testing/FakeHLCManagerv4.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

// The queue, possibly null, is given only to the recorder; the answer members get nothing but a
// reference to that recorder.
FakeHLCManagerv4::FakeHLCManagerv4(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

// Not recorded; returns whatever herrikValue holds, which setHerrik overwrites, so an expired weak
// pointer comes back as is.
std::weak_ptr<Herrik> FakeHLCManagerv4::herrik() const { return herrikValue; }

void FakeHLCManagerv4::setHerrik(std::weak_ptr<Herrik> herrik) {
  // Records the call with the pointer's presence rather than the object, then stores it so
  // herrik() answers with it.
  recorder.record("setHerrik", {recordedPresence(herrik)});
  herrikValue = herrik;
}

std::string FakeHLCManagerv4::controllerAddress() const { return controllerAddressValue; }

void FakeHLCManagerv4::setOnLocationListUpdate(LocationListUpdate block) {
  recorder.record("setOnLocationListUpdate");
  // Replaces any earlier block; the record holds only the call name, and the fake never invokes
  // the stored block itself.
  onLocationListUpdate = std::move(block);
}

void FakeHLCManagerv4::setOnRecommendedLocationsInvalidation(Invalidation block) {
  recorder.record("setOnRecommendedLocationsInvalidation");
  onRecommendedLocationsInvalidation = std::move(block);
}

void FakeHLCManagerv4::locationListWithCompletion(LocationListCompletion completion) {
  recorder.record("locationListWithCompletion");
  // Logged before the completion is handed to its own answer member, which is separate from the
  // refresh variant's.
  locationListWithCompletionAnswer.handle(std::move(completion));
}

void FakeHLCManagerv4::locationListInvalidateCache() {
  // Only logged; there is no cache here to drop.
  recorder.record("locationListInvalidateCache");
}

void FakeHLCManagerv4::locationListRefreshCacheWithCompletion(LocationListCompletion completion) {
  recorder.record("locationListRefreshCacheWithCompletion");
  // Same completion type as locationListWithCompletion but a separate answer member, so the two
  // can be scripted apart.
  locationListRefreshCacheWithCompletionAnswer.handle(std::move(completion));
}

void FakeHLCManagerv4::optimalLocationsWithCriteriaMode(std::int32_t criteriaMode, bool keepCountry,
                                                        const std::optional<std::string>& countryId,
                                                        const std::optional<std::string>& stateId,
                                                        OptimalLocationsCompletion completion) {
  // All four criteria are logged in parameter order, so tests can check keepCountry and the
  // optional ids per call.
  recorder.record("optimalLocationsWithCriteriaMode",
                  {recordedValue(criteriaMode), recordedValue(keepCountry),
                   recordedValue(countryId), recordedValue(stateId)});
  optimalLocationsWithCriteriaModeAnswer.handle(std::move(completion));
}

void FakeHLCManagerv4::optimalLocationFqdnWithCriteriaMode(
    std::int32_t criteriaMode, bool keepCountry, const std::optional<std::string>& countryId,
    const std::optional<std::string>& stateId, FqdnCompletion completion) {
  recorder.record("optimalLocationFqdnWithCriteriaMode",
                  {recordedValue(criteriaMode), recordedValue(keepCountry),
                   recordedValue(countryId), recordedValue(stateId)});
  optimalLocationFqdnWithCriteriaModeAnswer.handle(std::move(completion));
}

void FakeHLCManagerv4::optimalLocationFqdnsWithCriteriaMode(
    std::int32_t criteriaMode, bool keepCountry, const std::optional<std::string>& countryId,
    const std::optional<std::string>& stateId, FqdnsCompletion completion) {
  // The plural variant; its answer member is distinct from recommendedLocationFqdns even though
  // both take FqdnsCompletion.
  recorder.record("optimalLocationFqdnsWithCriteriaMode",
                  {recordedValue(criteriaMode), recordedValue(keepCountry),
                   recordedValue(countryId), recordedValue(stateId)});
  optimalLocationFqdnsWithCriteriaModeAnswer.handle(std::move(completion));
}

void FakeHLCManagerv4::optimalLocationsInvalidateCache() {
  recorder.record("optimalLocationsInvalidateCache");
}

void FakeHLCManagerv4::optimalLocationsRefreshCache() {
  recorder.record("optimalLocationsRefreshCache");
}

void FakeHLCManagerv4::recommendedLocationsWithCompletion(ReferenceListCompletion completion) {
  // Recommended and speed-test lists share ReferenceListCompletion, but each has its own answer
  // member.
  recorder.record("recommendedLocationsWithCompletion");
  recommendedLocationsWithCompletionAnswer.handle(std::move(completion));
}

void FakeHLCManagerv4::recommendedLocationFqdns(FqdnsCompletion completion) {
  recorder.record("recommendedLocationFqdns");
  recommendedLocationFqdnsAnswer.handle(std::move(completion));
}

void FakeHLCManagerv4::recommendedLocationsInvalidateCache() {
  recorder.record("recommendedLocationsInvalidateCache");
}

void FakeHLCManagerv4::recommendedLocationsRefreshCache() {
  recorder.record("recommendedLocationsRefreshCache");
}

void FakeHLCManagerv4::speedTestLocationsWithCompletion(ReferenceListCompletion completion) {
  recorder.record("speedTestLocationsWithCompletion");
  speedTestLocationsWithCompletionAnswer.handle(std::move(completion));
}

void FakeHLCManagerv4::speedTestLocationsArray(ArrayCompletion completion) {
  // Array form of the speed-test list, answered independently of speedTestLocationsWithCompletion.
  recorder.record("speedTestLocationsArray");
  speedTestLocationsArrayAnswer.handle(std::move(completion));
}

void FakeHLCManagerv4::credentialsWithAuthenticationMethod(
    std::int32_t authenticationMethod, const std::optional<std::string>& locationFqdn,
    CredentialsCompletion completion) {
  // The selector-style name tells this overload apart from the one with certificateFormat in the
  // record, and each overload hands its completion to a different answer member.
  recorder.record("credentialsWithAuthenticationMethod:locationFqdn:completion:",
                  {recordedValue(authenticationMethod), recordedValue(locationFqdn)});
  credentialsWithAuthenticationMethodLocationFqdnAnswer.handle(std::move(completion));
}

void FakeHLCManagerv4::credentialsWithAuthenticationMethod(
    std::int32_t authenticationMethod, std::int32_t certificateFormat,
    const std::optional<std::string>& locationFqdn, CredentialsCompletion completion) {
  // Three arguments are logged; a test scripting this overload must use the CertificateFormat
  // answer member.
  recorder.record("credentialsWithAuthenticationMethod:certificateFormat:locationFqdn:completion:",
                  {recordedValue(authenticationMethod), recordedValue(certificateFormat),
                   recordedValue(locationFqdn)});
  credentialsWithAuthenticationMethodCertificateFormatLocationFqdnAnswer.handle(
      std::move(completion));
}

void FakeHLCManagerv4::authorizationResultWithSessionId(const std::optional<std::string>& sessionId,
                                                        AuthorizationCompletion completion) {
  // Like the credentials pair, the two authorization overloads log under selector-style names and
  // answer through separate members.
  recorder.record("authorizationResultWithSessionId:completion:", {recordedValue(sessionId)});
  authorizationResultWithSessionIdAnswer.handle(std::move(completion));
}

void FakeHLCManagerv4::authorizationResultWithSessionId(const std::optional<std::string>& sessionId,
                                                        std::int64_t retryCount,
                                                        platform::Clock::WallTime start,
                                                        AuthorizationCompletion completion) {
  recorder.record("authorizationResultWithSessionId:retryCount:start:completion:",
                  {recordedValue(sessionId), recordedValue(retryCount), recordedValue(start)});
  authorizationResultWithSessionIdRetryCountStartAnswer.handle(std::move(completion));
}

// Not logged; returns persistedVpnNameValue, which is empty until a test sets it.
std::optional<std::string> FakeHLCManagerv4::persistedVpnName() const {
  return persistedVpnNameValue;
}

void FakeHLCManagerv4::vpnNameWithCompletion(VpnNameCompletion completion) {
  recorder.record("vpnNameWithCompletion");
  vpnNameWithCompletionAnswer.handle(std::move(completion));
}

void FakeHLCManagerv4::getDataUsageWithCompletion(DataUsageCompletion completion) {
  // Logged and handed to its answer member like the other asynchronous queries.
  recorder.record("getDataUsageWithCompletion");
  getDataUsageWithCompletionAnswer.handle(std::move(completion));
}

}  // namespace quillet::testing
