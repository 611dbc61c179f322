/*
 * Implements the scripted manager. Each request first records its arguments under mutex_, then
 * hands its completion to that operation's ScriptedAnswer, which either answers at once or keeps
 * the completion for the test. The factory records each Parameters set and returns this same
 * object without taking ownership. A test can then read back, through the accessors, what the
 * cached manager sent. The accessors copy under the same lock, so a test thread can read while
 * requests arrive.
 */
#include "platform/frameworks/HLControllerClient/testing/ScriptedHLCManagerClient.h"

#include <memory>

namespace platform::frameworks::hlc::testing {

HLCManagerClient::Factory ScriptedHLCManagerClient::factory() {
  // The lambda captures this, so the scripted client must outlive the factory and every pointer it
  // hands out. The returned pointer aliases an empty control block, so releasing it never deletes
  // this object.
  return [this](const Parameters& parameters) {
    {
      std::lock_guard lock(mutex_);
      madeWith_.push_back(parameters);
    }
    // The test owns the client; the manager only borrows it.
    return std::shared_ptr<HLCManagerClient>(std::shared_ptr<void>(), this);
  };
}

void ScriptedHLCManagerClient::locationList(const std::string& language,
                                            LocationListCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    lastLanguage_ = language;
  }
  // The completion is handed over after the lock is released, so one that runs at once can call
  // this client's accessors without locking the non-recursive mutex_ a second time.
  locationListAnswer.handle(std::move(completion));
}

void ScriptedHLCManagerClient::optimalLocations(std::int32_t criteriaMode, bool keepCountry,
                                                const std::optional<std::string>& countryId,
                                                const std::optional<std::string>& stateId,
                                                const std::optional<std::string>& realAddress,
                                                OptimalLocationsCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    lastOptimalRequest_ =
        OptimalRequest{criteriaMode, keepCountry, countryId, stateId, realAddress};
  }
  optimalLocationsAnswer.handle(std::move(completion));
}

void ScriptedHLCManagerClient::recommendedLocations(ReferenceListCompletion completion) {
  // This request has no arguments, so nothing is recorded; only the answer's call count shows that
  // it arrived.
  recommendedLocationsAnswer.handle(std::move(completion));
}

void ScriptedHLCManagerClient::speedTestLocations(ReferenceListCompletion completion) {
  speedTestLocationsAnswer.handle(std::move(completion));
}

void ScriptedHLCManagerClient::credentials(std::int32_t authenticationMethod,
                                           std::int32_t certificateFormat,
                                           const std::optional<std::string>& locationFqdn,
                                           CredentialsAnswer completion) {
  {
    std::lock_guard lock(mutex_);
    lastCredentialsRequest_ =
        CredentialsRequest{authenticationMethod, certificateFormat, locationFqdn};
  }
  credentialsAnswer.handle(std::move(completion));
}

void ScriptedHLCManagerClient::authorizationResult(const std::optional<std::string>& sessionId,
                                                   AuthorizationCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    // Unlike the other requests, every session id is kept in arrival order, absent ones included,
    // rather than only the latest.
    authorizationSessions_.push_back(sessionId);
  }
  authorizationResultAnswer.handle(std::move(completion));
}

void ScriptedHLCManagerClient::vpnName(VpnNameCompletion completion) {
  vpnNameAnswer.handle(std::move(completion));
}

void ScriptedHLCManagerClient::getDataUsage(DataUsageCompletion completion) {
  getDataUsageAnswer.handle(std::move(completion));
}

std::vector<HLCManagerClient::Parameters> ScriptedHLCManagerClient::madeWith() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller's vector stays fixed while later requests append.
  return madeWith_;
}

std::optional<std::string> ScriptedHLCManagerClient::lastLanguage() const {
  std::lock_guard lock(mutex_);
  return lastLanguage_;
}

std::optional<ScriptedHLCManagerClient::OptimalRequest>
ScriptedHLCManagerClient::lastOptimalRequest() const {
  std::lock_guard lock(mutex_);
  return lastOptimalRequest_;
}

std::optional<ScriptedHLCManagerClient::CredentialsRequest>
ScriptedHLCManagerClient::lastCredentialsRequest() const {
  std::lock_guard lock(mutex_);
  return lastCredentialsRequest_;
}

std::vector<std::optional<std::string>> ScriptedHLCManagerClient::authorizationSessions() const {
  std::lock_guard lock(mutex_);
  return authorizationSessions_;
}

}  // namespace platform::frameworks::hlc::testing
