/*
 * Puts a cache in front of an uncached controller client. Each call first looks in state guarded
 * by one mutex and answers from it when it can; otherwise it forwards to the client with a
 * completion that stores a good answer. Each cached kind carries a generation counter that is read
 * before the request and raised by invalidation, so an answer that started before an invalidation
 * reaches the caller but is not cached. Callbacks hold only a weak reference to the cache. The
 * lock is released before any client call, delegate call or completion.
 */
#include "platform/frameworks/HLControllerClient/HLCManagerCachedClient.h"

#include <chrono>
#include <utility>
#include <vector>

namespace platform::frameworks::hlc {

std::shared_ptr<HLCManagerCachedClient> HLCManagerCachedClient::create(
    std::shared_ptr<HLCManagerClient> client,
    std::shared_ptr<const HLCManagerCachedClientConfiguration> configuration,
    std::weak_ptr<HLCManagerCachedClientDelegate> delegate,
    std::shared_ptr<HLCPersisting> persisting, std::shared_ptr<Logger> logger,
    std::shared_ptr<Clock> clock) {
  // Uses new rather than std::make_shared because the constructor is private; the object must end
  // up in a shared_ptr because the callbacks rely on weak_from_this().
  return std::shared_ptr<HLCManagerCachedClient>(
      new HLCManagerCachedClient(std::move(client), std::move(configuration), std::move(delegate),
                                 std::move(persisting), std::move(logger), std::move(clock)));
}

HLCManagerCachedClient::HLCManagerCachedClient(
    std::shared_ptr<HLCManagerClient> client,
    std::shared_ptr<const HLCManagerCachedClientConfiguration> configuration,
    std::weak_ptr<HLCManagerCachedClientDelegate> delegate,
    std::shared_ptr<HLCPersisting> persisting, std::shared_ptr<Logger> logger,
    std::shared_ptr<Clock> clock)
    : client_(std::move(client)),
      configuration_(std::move(configuration)),
      persisting_(std::move(persisting)),
      logger_(logger ? std::move(logger) : Logger::global()),
      clock_(std::move(clock)),
      delegate_(std::move(delegate)) {}

void HLCManagerCachedClient::locationList(LocationListCompletion completion) {
  std::shared_ptr<const HLCLocationList> cached;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // The configured value is read as seconds held in a double, so 300 means a list fetched at
    // time t is served until just before t + 300 s.
    const auto lifetime = std::chrono::duration_cast<Clock::Duration>(
        std::chrono::duration<double>(configuration_->locationListTTL()));
    if (locationList_ && !locationListInvalidated_ &&
        clock_->now() < locationListFetched_ + lifetime) {
      cached = locationList_;
    }
    // The generation is read under the same lock as the cache check, which ties the request to the
    // state it saw.
    generation = locationListGeneration_;
  }
  if (cached) {
    if (completion) completion(std::move(cached), std::nullopt);
    return;
  }
  std::weak_ptr<HLCManagerCachedClient> weakSelf = weak_from_this();
  client_->locationList(configuration_->language(), [weakSelf, generation, completion](
                                                        std::shared_ptr<const HLCLocationList> list,
                                                        const OptionalError& error) {
    if (const auto self = weakSelf.lock()) {
      if (error) self->logFailure("location list", *error);
      std::shared_ptr<HLCManagerCachedClientDelegate> delegate;
      if (list && !error) {
        std::lock_guard lock(self->mutex_);
        // The change is judged by comparing dictionaries, so the delegate hears only of a list
        // whose content differs, not of every fetch.
        const bool changed =
            !self->locationList_ || self->locationList_->dictionary() != list->dictionary();
        // The list is stored even when an invalidation came meanwhile, but then the flag and the
        // fetch time stay as they are, so the next call still asks the controller.
        self->locationList_ = list;
        if (generation == self->locationListGeneration_) {
          self->locationListInvalidated_ = false;
          self->locationListFetched_ = self->clock_->now();
        }
        // The delegate is only locked here; it is called after the lock is released at the end of
        // the block, so it may call back into the cache.
        if (changed) delegate = self->delegate_.lock();
      }
      if (delegate) delegate->locationListDidUpdateWithLocationList(list);
    }
    // The caller gets the controller's answer, error included, even when the cache is gone.
    if (completion) completion(list, error);
  });
}

void HLCManagerCachedClient::locationListInvalidateCache() {
  std::lock_guard lock(mutex_);
  locationListInvalidated_ = true;
  // Raising the generation stops an answer already on its way from marking the list fresh again.
  ++locationListGeneration_;
}

void HLCManagerCachedClient::optimalLocations(std::int32_t criteriaMode, bool keepCountry,
                                              const std::optional<std::string>& countryId,
                                              const std::optional<std::string>& stateId,
                                              OptimalLocationsCompletion completion) {
  const Criteria criteria{criteriaMode, keepCountry, countryId, stateId};
  std::shared_ptr<const HLCOptimalLocationsList> cached;
  {
    std::lock_guard lock(mutex_);
    // The criteria are recorded before the lookup, so a refresh asks for them again even if no
    // answer was ever cached.
    optimalCriteria_.insert(criteria);
    if (const auto found = optimalLocations_.find(criteria); found != optimalLocations_.end()) {
      cached = found->second;
    }
  }
  if (cached) {
    if (completion) completion(std::move(cached), std::nullopt);
    return;
  }
  fetchOptimalLocations(criteria, std::move(completion));
}

void HLCManagerCachedClient::fetchOptimalLocations(const Criteria& criteria,
                                                   OptimalLocationsCompletion completion) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = optimalGeneration_;
  }
  std::weak_ptr<HLCManagerCachedClient> weakSelf = weak_from_this();
  // The controller ranks locations by the distance from the client's real address.
  configuration_->realAddress(
      [weakSelf, criteria, generation, completion](const std::optional<std::string>& address) {
        const auto self = weakSelf.lock();
        if (!self) return;
        const auto& [mode, keepCountry, countryId, stateId] = criteria;
        // The controller request is made only inside the address callback, after the configuration
        // has produced the real address.
        self->client_->optimalLocations(
            mode, keepCountry, countryId, stateId, address,
            [weakSelf, criteria, generation, completion](
                std::shared_ptr<const HLCOptimalLocationsList> list, const OptionalError& error) {
              if (const auto owner = weakSelf.lock()) {
                if (error) owner->logFailure("optimal locations", *error);
                std::lock_guard lock(owner->mutex_);
                // A stale generation, set by an invalidation or refresh since this request began,
                // keeps the answer out of the map; the refresh's own request carries the new
                // number.
                if (list && !error && generation == owner->optimalGeneration_) {
                  owner->optimalLocations_[criteria] = list;
                }
              }
              if (completion) completion(list, error);
            });
      });
}

void HLCManagerCachedClient::optimalLocationsInvalidateCache() {
  std::lock_guard lock(mutex_);
  // Only the answers are dropped; the recorded criteria stay, so a later refresh can still ask for
  // them.
  optimalLocations_.clear();
  ++optimalGeneration_;
}

void HLCManagerCachedClient::optimalLocationsRefreshCache() {
  std::set<Criteria> criteria;
  {
    std::lock_guard lock(mutex_);
    optimalLocations_.clear();
    ++optimalGeneration_;
    // The criteria are copied so the fetches below run without the lock, since each fetch takes
    // the lock itself.
    criteria = optimalCriteria_;
  }
  // Each fetch has no completion; its only effect is to refill the cache, so two recorded criteria
  // give two controller requests.
  for (const Criteria& entry : criteria) fetchOptimalLocations(entry, {});
}

void HLCManagerCachedClient::recommendedLocations(ReferenceListCompletion completion) {
  std::shared_ptr<const HLCLocationReferenceList> cached;
  {
    std::lock_guard lock(mutex_);
    cached = recommendedLocations_;
  }
  if (cached) {
    if (completion) completion(std::move(cached), std::nullopt);
    return;
  }
  fetchRecommendedLocations(std::move(completion));
}

void HLCManagerCachedClient::fetchRecommendedLocations(ReferenceListCompletion completion) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = recommendedGeneration_;
  }
  std::weak_ptr<HLCManagerCachedClient> weakSelf = weak_from_this();
  client_->recommendedLocations(
      [weakSelf, generation, completion](std::shared_ptr<const HLCLocationReferenceList> list,
                                         const OptionalError& error) {
        if (const auto self = weakSelf.lock()) {
          if (error) self->logFailure("recommended locations", *error);
          std::lock_guard lock(self->mutex_);
          if (list && !error && generation == self->recommendedGeneration_) {
            self->recommendedLocations_ = list;
          }
        }
        if (completion) completion(list, error);
      });
}

void HLCManagerCachedClient::recommendedLocationsInvalidateCache() {
  std::lock_guard lock(mutex_);
  recommendedLocations_.reset();
  ++recommendedGeneration_;
}

void HLCManagerCachedClient::recommendedLocationsRefreshCache() {
  // Invalidating first raises the generation, and the fetch then reads the raised value, so its
  // answer is the one that gets cached.
  recommendedLocationsInvalidateCache();
  fetchRecommendedLocations({});
}

void HLCManagerCachedClient::speedTestLocations(ReferenceListCompletion completion) {
  // Speed-test locations are not cached and go straight to the client.
  client_->speedTestLocations(std::move(completion));
}

void HLCManagerCachedClient::credentials(std::int32_t authenticationMethod,
                                         std::int32_t certificateFormat,
                                         const std::optional<std::string>& locationFqdn,
                                         CredentialsCompletion completion) {
  std::weak_ptr<HLCManagerCachedClient> weakSelf = weak_from_this();
  client_->credentials(authenticationMethod, certificateFormat, locationFqdn,
                       [weakSelf, completion](std::shared_ptr<const HLCCredentials> credentials,
                                              const std::optional<std::string>& vpnName,
                                              const OptionalError& error) {
                         if (const auto self = weakSelf.lock()) {
                           if (error) self->logFailure("credentials", *error);
                           // The VPN name is kept only with a successful answer that brought
                           // credentials; the caller's completion receives the credentials and the
                           // error but not the name.
                           if (credentials && !error) self->keepVpnName(vpnName);
                         }
                         if (completion) completion(credentials, error);
                       });
}

void HLCManagerCachedClient::authorizationResult(const std::optional<std::string>& sessionId,
                                                 AuthorizationCompletion completion) {
  client_->authorizationResult(sessionId, std::move(completion));
}

std::optional<std::string> HLCManagerCachedClient::persistedVpnName() const {
  return persisting_ ? persisting_->persistedString(kVpnNameKey) : std::nullopt;
}

void HLCManagerCachedClient::vpnName(VpnNameCompletion completion) {
  std::weak_ptr<HLCManagerCachedClient> weakSelf = weak_from_this();
  client_->vpnName([weakSelf, completion](const std::optional<std::string>& vpnName,
                                          const OptionalError& error) {
    // Unlike credentials, a name is kept on any answer without an error; keepVpnName() then
    // ignores a missing or empty name.
    if (const auto self = weakSelf.lock(); self && !error) self->keepVpnName(vpnName);
    if (completion) completion(vpnName, error);
  });
}

void HLCManagerCachedClient::getDataUsage(DataUsageCompletion completion) {
  client_->getDataUsage(std::move(completion));
}

void HLCManagerCachedClient::keepVpnName(const std::optional<std::string>& vpnName) {
  // Empty names are never persisted, so an empty answer cannot overwrite an earlier good name.
  if (!vpnName || vpnName->empty() || !persisting_) return;
  // Comparing with the stored value first skips the write when the name is unchanged.
  if (persisting_->persistedString(kVpnNameKey) == vpnName) return;
  // The name read later is the one kept before, so nothing else needs to know.
  if (const auto error = persisting_->persistString(vpnName, kVpnNameKey)) {
    logFailure("keeping the VPN name", *error);
  }
}

void HLCManagerCachedClient::logFailure(const char* request, const Error& error) const {
  // Logs, for example, "Controller request for credentials failed: " followed by the error's
  // description.
  logger_->error(std::string("Controller request for ") + request +
                 " failed: " + error.description);
}

}  // namespace platform::frameworks::hlc
