/*
 * Declares the recording fake of the backend controller contract. It has a public recorder, one
 * answer member per completion-taking method, and public fields that the getters return and the
 * block setters fill. Tests drive it by reading recorder, answering through the matching member,
 * and setting the value fields before the code under test reads them.
 */
#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/HLCManagerv4.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A recording backend controller wrapper. Records every call in `recorder`; completions wait for
// the test (see ScriptedCompletion) and are answered on the queue given at construction, else on
// the answering thread.
class FakeHLCManagerv4 final : public HLCManagerv4 {
 public:
  // Defaults to no queue; the queue is passed to recorder only.
  explicit FakeHLCManagerv4(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  // The three getters (herrik, controllerAddress, persistedVpnName) return the matching *Value
  // field and are not logged.
  std::weak_ptr<Herrik> herrik() const override;
  void setHerrik(std::weak_ptr<Herrik> herrik) override;
  std::string controllerAddress() const override;
  void setOnLocationListUpdate(LocationListUpdate block) override;
  void setOnRecommendedLocationsInvalidation(Invalidation block) override;
  // Every method taking a completion hands it to the answer member named after it; the rest only
  // log.
  void locationListWithCompletion(LocationListCompletion completion) override;
  void locationListInvalidateCache() override;
  void locationListRefreshCacheWithCompletion(LocationListCompletion completion) override;
  void optimalLocationsWithCriteriaMode(std::int32_t criteriaMode, bool keepCountry,
                                        const std::optional<std::string>& countryId,
                                        const std::optional<std::string>& stateId,
                                        OptimalLocationsCompletion completion) override;
  void optimalLocationFqdnWithCriteriaMode(std::int32_t criteriaMode, bool keepCountry,
                                           const std::optional<std::string>& countryId,
                                           const std::optional<std::string>& stateId,
                                           FqdnCompletion completion) override;
  void optimalLocationFqdnsWithCriteriaMode(std::int32_t criteriaMode, bool keepCountry,
                                            const std::optional<std::string>& countryId,
                                            const std::optional<std::string>& stateId,
                                            FqdnsCompletion completion) override;
  void optimalLocationsInvalidateCache() override;
  void optimalLocationsRefreshCache() override;
  void recommendedLocationsWithCompletion(ReferenceListCompletion completion) override;
  void recommendedLocationFqdns(FqdnsCompletion completion) override;
  void recommendedLocationsInvalidateCache() override;
  void recommendedLocationsRefreshCache() override;
  void speedTestLocationsWithCompletion(ReferenceListCompletion completion) override;
  void speedTestLocationsArray(ArrayCompletion completion) override;
  // The two credentials overloads and the two authorization overloads below each map to their own
  // answer member, named with their full argument list.
  void credentialsWithAuthenticationMethod(std::int32_t authenticationMethod,
                                           const std::optional<std::string>& locationFqdn,
                                           CredentialsCompletion completion) override;
  void credentialsWithAuthenticationMethod(std::int32_t authenticationMethod,
                                           std::int32_t certificateFormat,
                                           const std::optional<std::string>& locationFqdn,
                                           CredentialsCompletion completion) override;
  void authorizationResultWithSessionId(const std::optional<std::string>& sessionId,
                                        AuthorizationCompletion completion) override;
  void authorizationResultWithSessionId(const std::optional<std::string>& sessionId,
                                        std::int64_t retryCount, platform::Clock::WallTime start,
                                        AuthorizationCompletion completion) override;
  std::optional<std::string> persistedVpnName() const override;
  void vpnNameWithCompletion(VpnNameCompletion completion) override;
  void getDataUsageWithCompletion(DataUsageCompletion completion) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  // Each answer member is built on recorder, which is declared above them. Members initialize in
  // declaration order, so moving recorder below these would bind them to an unconstructed
  // recorder.
  ScriptedCompletion<LocationListCompletion> locationListWithCompletionAnswer{recorder};
  ScriptedCompletion<LocationListCompletion> locationListRefreshCacheWithCompletionAnswer{recorder};
  ScriptedCompletion<OptimalLocationsCompletion> optimalLocationsWithCriteriaModeAnswer{recorder};
  ScriptedCompletion<FqdnCompletion> optimalLocationFqdnWithCriteriaModeAnswer{recorder};
  ScriptedCompletion<FqdnsCompletion> optimalLocationFqdnsWithCriteriaModeAnswer{recorder};
  ScriptedCompletion<ReferenceListCompletion> recommendedLocationsWithCompletionAnswer{recorder};
  // Shares FqdnsCompletion with optimalLocationFqdnsWithCriteriaModeAnswer, but the two are
  // separate objects scripted independently.
  ScriptedCompletion<FqdnsCompletion> recommendedLocationFqdnsAnswer{recorder};
  // Uses the same ReferenceListCompletion type as recommendedLocationsWithCompletionAnswer, but as
  // a separate member.
  ScriptedCompletion<ReferenceListCompletion> speedTestLocationsWithCompletionAnswer{recorder};
  ScriptedCompletion<ArrayCompletion> speedTestLocationsArrayAnswer{recorder};
  // For the overload without certificateFormat.
  ScriptedCompletion<CredentialsCompletion> credentialsWithAuthenticationMethodLocationFqdnAnswer{
      recorder};
  // For the overload with certificateFormat.
  ScriptedCompletion<CredentialsCompletion>
      credentialsWithAuthenticationMethodCertificateFormatLocationFqdnAnswer{recorder};
  // For the overload taking only sessionId.
  ScriptedCompletion<AuthorizationCompletion> authorizationResultWithSessionIdAnswer{recorder};
  // For the overload that also takes retryCount and start.
  ScriptedCompletion<AuthorizationCompletion> authorizationResultWithSessionIdRetryCountStartAnswer{
      recorder};
  ScriptedCompletion<VpnNameCompletion> vpnNameWithCompletionAnswer{recorder};
  ScriptedCompletion<DataUsageCompletion> getDataUsageWithCompletionAnswer{recorder};
  // What the getters answer.
  std::weak_ptr<Herrik> herrikValue{};
  // Empty by default, so controllerAddress() answers an empty string until set.
  std::string controllerAddressValue{};
  // Empty by default, so persistedVpnName() answers no name until set.
  std::optional<std::string> persistedVpnNameValue{};
  // The blocks given through the setters.
  LocationListUpdate onLocationListUpdate;
  // Each holds the last block its setter received and is empty before then; the fake never calls
  // either itself.
  Invalidation onRecommendedLocationsInvalidation;
};

}  // namespace quillet::testing
