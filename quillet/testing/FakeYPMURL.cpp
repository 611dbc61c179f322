/*
 * Answers URL requests from answers scripted per element, falling back to a default answer. It
 * keeps the install time, installation type, VPN connection and last messaging time under one
 * mutex. Each request is recorded by name and then answered through the recorder. The one
 * exception is the unsecured Wi-Fi toaster request, which calls its completion directly.
 */
#include "quillet/testing/FakeYPMURL.h"

#include <utility>

#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

using platform::PropertyValue;

// The unsecured toaster answer starts with no address and a not-used error from
// HalcyraErrorDomain. Every other request falls back to the default-constructed Answer instead.
FakeYPMURL::FakeYPMURL(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)),
      unsecuredAnswer_{std::nullopt, HalcyraErrorDomain::make(HalcyraErrorDomain::kYpmNotUsed,
                                                              "YPM not used in application flow")} {
}

void FakeYPMURL::setAnswer(std::int64_t element, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[element] = std::move(answer);
}

void FakeYPMURL::setDefaultAnswer(Answer answer) {
  std::lock_guard lock(mutex_);
  defaultAnswer_ = std::move(answer);
}

void FakeYPMURL::setUnsecuredWiFiToasterAnswer(Answer answer) {
  std::lock_guard lock(mutex_);
  unsecuredAnswer_ = std::move(answer);
}

void FakeYPMURL::setInstallTime(platform::Clock::WallTime time) {
  std::lock_guard lock(mutex_);
  installTime_ = time;
}

void FakeYPMURL::setInstallationType(std::optional<std::int64_t> type) {
  std::lock_guard lock(mutex_);
  installationType_ = type;
}

void FakeYPMURL::answerElement(std::int64_t element, Completion completion) {
  // The answer is copied out under the lock. The completion then runs without the mutex held, and
  // a later setAnswer cannot change it.
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    const auto found = answers_.find(element);
    answer = found == answers_.end() ? defaultAnswer_ : found->second;
  }
  // A null completion is skipped; the calling request has already been recorded.
  if (!completion) return;
  recorder.answer([completion = std::move(completion), answer = std::move(answer)] {
    completion(answer.url, answer.error);
  });
}

void FakeYPMURL::urlWithElement(std::int64_t element, std::optional<Parameters> additionalParams,
                                Completion completion) {
  PropertyValue parameters;
  // Absent extra parameters stay a default PropertyValue, which records as null; present ones
  // become a dictionary.
  if (additionalParams) {
    PropertyValue::Dictionary pairs;
    for (const auto& [key, value] : *additionalParams) pairs.emplace(key, value);
    parameters = std::move(pairs);
  }
  recorder.record("urlWithElement", {element, std::move(parameters)});
  answerElement(element, std::move(completion));
}

void FakeYPMURL::appLaunchedURL(Completion completion) {
  recorder.record("appLaunchedURL");
  answerElement(kAppLaunchedElement, std::move(completion));
}

void FakeYPMURL::connectedURL(Completion completion) {
  recorder.record("connectedURL");
  answerElement(kConnectedElement, std::move(completion));
}

void FakeYPMURL::tutorialURL(Completion completion) {
  recorder.record("tutorialURL");
  answerElement(kTutorialElement, std::move(completion));
}

void FakeYPMURL::bannerURL(Completion completion) {
  recorder.record("bannerURL");
  answerElement(kBannerElement, std::move(completion));
}

void FakeYPMURL::decisionURL(Completion completion) {
  recorder.record("decisionURL");
  answerElement(kDecisionElement, std::move(completion));
}

void FakeYPMURL::unsecuredWiFiToasterURL(Completion completion) {
  recorder.record("unsecuredWiFiToasterURL");
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    answer = unsecuredAnswer_;
  }
  // Called synchronously on the caller's thread, not through the recorder.
  if (completion) completion(answer.url, answer.error);
}

platform::Clock::WallTime FakeYPMURL::installTime() const {
  std::lock_guard lock(mutex_);
  return installTime_;
}

std::optional<std::int64_t> FakeYPMURL::installationType() const {
  std::lock_guard lock(mutex_);
  return installationType_;
}

std::weak_ptr<VpnConnection> FakeYPMURL::vpnConnection() const {
  std::lock_guard lock(mutex_);
  return vpnConnection_;
}

void FakeYPMURL::setVpnConnection(std::weak_ptr<VpnConnection> connection) {
  // Records true only while the connection is alive, because recordedPresence checks for expiry.
  recorder.record("setVpnConnection", {recordedPresence(connection)});
  std::lock_guard lock(mutex_);
  vpnConnection_ = std::move(connection);
}

platform::Clock::WallTime FakeYPMURL::lastMessagingTime() const {
  std::lock_guard lock(mutex_);
  // Falls back to the install time. With install time T and no time set, it returns T; after
  // setLastMessagingTime(U), it returns U.
  return lastMessagingTime_.value_or(installTime_);
}

void FakeYPMURL::setLastMessagingTime(platform::Clock::WallTime time) {
  recorder.record("setLastMessagingTime");
  std::lock_guard lock(mutex_);
  lastMessagingTime_ = time;
}

}  // namespace quillet::testing
