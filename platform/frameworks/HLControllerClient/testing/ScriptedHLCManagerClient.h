/*
 * Provides a test double for the uncached manager. For each operation, ScriptedAnswer holds either
 * a fixed answer that every call gets at once, or a queue of completions that the test releases
 * one by one. ScriptedHLCManagerClient owns one ScriptedAnswer per request kind and records the
 * arguments it was called with.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/frameworks/HLControllerClient/HLCManagerClient.h"

namespace platform::frameworks::hlc::testing {

// Only the std::function specialization below is defined, so an answer type must be a completion
// of that form.
template <typename Function>
class ScriptedAnswer;

// One operation's answers: kept until the test gives one (completeNext), or, after
// answerWith, given at once on the calling thread.
template <typename... Args>
class ScriptedAnswer<std::function<void(Args...)>> {
 public:
  using Function = std::function<void(Args...)>;
  using Values = std::tuple<std::decay_t<Args>...>;

  // Replaces any earlier answer; completions that are already pending stay pending until
  // completeNext releases them.
  void answerWith(std::decay_t<Args>... values) {
    std::lock_guard lock(mutex_);
    answer_ = Values(std::move(values)...);
  }
  // Makes later calls queue again; calls that were already answered or are pending are untouched.
  void hold() {
    std::lock_guard lock(mutex_);
    answer_.reset();
  }
  // False when no completion waits.
  bool completeNext(std::decay_t<Args>... values) {
    // Completions are released in the order their calls arrived. Each one runs outside the lock on
    // the caller's thread, so it may issue new requests without deadlock.
    Function completion;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return false;
      completion = std::move(pending_.front());
      pending_.pop_front();
    }
    completion(std::move(values)...);
    return true;
  }
  std::size_t pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }
  // How many calls arrived.
  std::size_t callCount() const {
    // Counts answered and pending calls alike, because handle increments the count before choosing
    // between the two.
    std::lock_guard lock(mutex_);
    return calls_;
  }

  void handle(Function completion) {
    std::optional<Values> answer;
    {
      std::lock_guard lock(mutex_);
      ++calls_;
      if (!answer_) {
        pending_.push_back(std::move(completion));
        return;
      }
      // The stored tuple is copied for each call, so every call gets the same values, and a shared
      // pointer in it points to one object for all of them.
      answer = answer_;
    }
    // Invoked after the lock is released, so the completion can reach this answer again without
    // locking twice.
    std::apply(completion, std::move(*answer));
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Values> answer_;
  std::deque<Function> pending_;
  std::size_t calls_ = 0;
};

// An uncached manager whose answers the test scripts; it remembers the arguments of
// the latest call of each kind.
class ScriptedHLCManagerClient final : public HLCManagerClient {
 public:
  // Rebuilt whole from each optimalLocations call, so it replaces the previous one.
  struct OptimalRequest {
    std::int32_t criteriaMode = 0;
    bool keepCountry = false;
    std::optional<std::string> countryId;
    std::optional<std::string> stateId;
    std::optional<std::string> realAddress;
  };
  struct CredentialsRequest {
    std::int32_t authenticationMethod = 0;
    std::int32_t certificateFormat = 0;
    std::optional<std::string> locationFqdn;
  };

  // A factory that hands out this client and records the parameters it was asked with.
  Factory factory();

  void locationList(const std::string& language, LocationListCompletion completion) override;
  void optimalLocations(std::int32_t criteriaMode, bool keepCountry,
                        const std::optional<std::string>& countryId,
                        const std::optional<std::string>& stateId,
                        const std::optional<std::string>& realAddress,
                        OptimalLocationsCompletion completion) override;
  void recommendedLocations(ReferenceListCompletion completion) override;
  void speedTestLocations(ReferenceListCompletion completion) override;
  void credentials(std::int32_t authenticationMethod, std::int32_t certificateFormat,
                   const std::optional<std::string>& locationFqdn,
                   CredentialsAnswer completion) override;
  void authorizationResult(const std::optional<std::string>& sessionId,
                           AuthorizationCompletion completion) override;
  void vpnName(VpnNameCompletion completion) override;
  void getDataUsage(DataUsageCompletion completion) override;

  // Public so that a test can script each operation directly. The recommended and speed-test lists
  // share a type but not a queue.
  ScriptedAnswer<LocationListCompletion> locationListAnswer;
  ScriptedAnswer<OptimalLocationsCompletion> optimalLocationsAnswer;
  ScriptedAnswer<ReferenceListCompletion> recommendedLocationsAnswer;
  ScriptedAnswer<ReferenceListCompletion> speedTestLocationsAnswer;
  ScriptedAnswer<CredentialsAnswer> credentialsAnswer;
  ScriptedAnswer<AuthorizationCompletion> authorizationResultAnswer;
  ScriptedAnswer<VpnNameCompletion> vpnNameAnswer;
  ScriptedAnswer<DataUsageCompletion> getDataUsageAnswer;

  std::vector<Parameters> madeWith() const;
  std::optional<std::string> lastLanguage() const;
  std::optional<OptimalRequest> lastOptimalRequest() const;
  std::optional<CredentialsRequest> lastCredentialsRequest() const;
  std::vector<std::optional<std::string>> authorizationSessions() const;

 private:
  // Guards only the recorded arguments below; each ScriptedAnswer has its own lock.
  mutable std::mutex mutex_;
  std::vector<Parameters> madeWith_;
  std::optional<std::string> lastLanguage_;
  std::optional<OptimalRequest> lastOptimalRequest_;
  std::optional<CredentialsRequest> lastCredentialsRequest_;
  std::vector<std::optional<std::string>> authorizationSessions_;
};

}  // namespace platform::frameworks::hlc::testing
