#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "platform/frameworks/HLControllerClient/HLCCompletions.h"
#include "platform/frameworks/HLControllerClient/HLCManagerCachedClientConfiguration.h"
#include "platform/frameworks/HLControllerClient/HLCManagerCachedClientDelegate.h"
#include "platform/frameworks/HLControllerClient/HLCManagerClient.h"
#include "platform/frameworks/HLControllerClient/HLCPersisting.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Logger.h"

namespace platform::frameworks::hlc {

// The cached manager in front of an uncached one. It answers the location list from
// memory for the configuration's lifetime, and the optimal and recommended locations
// until they are invalidated; the VPN name that credentials or a VPN-name request
// bring is persisted. Every other call goes to the controller.
//
// Any thread may call; completions run where the uncached manager answers, or on the
// caller's thread for an answer from the cache.
class HLCManagerCachedClient : public std::enable_shared_from_this<HLCManagerCachedClient> {
 public:
  static constexpr const char* kVpnNameKey = "HLCPersistedVpnName";

  static std::shared_ptr<HLCManagerCachedClient> create(
      std::shared_ptr<HLCManagerClient> client,
      std::shared_ptr<const HLCManagerCachedClientConfiguration> configuration,
      std::weak_ptr<HLCManagerCachedClientDelegate> delegate,
      std::shared_ptr<HLCPersisting> persisting, std::shared_ptr<Logger> logger,
      std::shared_ptr<Clock> clock = Clock::system());
  HLCManagerCachedClient(const HLCManagerCachedClient&) = delete;
  HLCManagerCachedClient& operator=(const HLCManagerCachedClient&) = delete;

  void locationList(LocationListCompletion completion);
  void locationListInvalidateCache();

  void optimalLocations(std::int32_t criteriaMode, bool keepCountry,
                        const std::optional<std::string>& countryId,
                        const std::optional<std::string>& stateId,
                        OptimalLocationsCompletion completion);
  void optimalLocationsInvalidateCache();
  // Asks the controller again for every set of criteria answered so far.
  void optimalLocationsRefreshCache();

  void recommendedLocations(ReferenceListCompletion completion);
  void recommendedLocationsInvalidateCache();
  void recommendedLocationsRefreshCache();

  void speedTestLocations(ReferenceListCompletion completion);
  void credentials(std::int32_t authenticationMethod, std::int32_t certificateFormat,
                   const std::optional<std::string>& locationFqdn,
                   CredentialsCompletion completion);
  void authorizationResult(const std::optional<std::string>& sessionId,
                           AuthorizationCompletion completion);
  // Answers at once from the persistence.
  std::optional<std::string> persistedVpnName() const;
  void vpnName(VpnNameCompletion completion);
  void getDataUsage(DataUsageCompletion completion);

 private:
  using Criteria =
      std::tuple<std::int32_t, bool, std::optional<std::string>, std::optional<std::string>>;

  HLCManagerCachedClient(std::shared_ptr<HLCManagerClient> client,
                         std::shared_ptr<const HLCManagerCachedClientConfiguration> configuration,
                         std::weak_ptr<HLCManagerCachedClientDelegate> delegate,
                         std::shared_ptr<HLCPersisting> persisting, std::shared_ptr<Logger> logger,
                         std::shared_ptr<Clock> clock);

  void fetchOptimalLocations(const Criteria& criteria, OptimalLocationsCompletion completion);
  void fetchRecommendedLocations(ReferenceListCompletion completion);
  void keepVpnName(const std::optional<std::string>& vpnName);
  void logFailure(const char* request, const Error& error) const;

  const std::shared_ptr<HLCManagerClient> client_;
  const std::shared_ptr<const HLCManagerCachedClientConfiguration> configuration_;
  const std::shared_ptr<HLCPersisting> persisting_;
  const std::shared_ptr<Logger> logger_;
  const std::shared_ptr<Clock> clock_;
  const std::weak_ptr<HLCManagerCachedClientDelegate> delegate_;

  // Guards everything below; never held while a completion or the controller runs.
  mutable std::mutex mutex_;
  // The latest list, kept after an invalidation to tell whether the next one differs.
  std::shared_ptr<const HLCLocationList> locationList_;
  bool locationListInvalidated_ = false;
  Clock::TimePoint locationListFetched_{};
  std::map<Criteria, std::shared_ptr<const HLCOptimalLocationsList>> optimalLocations_;
  // Every set of criteria asked for, so a refresh knows what to ask again.
  std::set<Criteria> optimalCriteria_;
  std::shared_ptr<const HLCLocationReferenceList> recommendedLocations_;
  // Raised by an invalidation so that an answer already on its way is not cached.
  std::uint64_t optimalGeneration_ = 0;
  std::uint64_t recommendedGeneration_ = 0;
  std::uint64_t locationListGeneration_ = 0;
};

}  // namespace platform::frameworks::hlc
