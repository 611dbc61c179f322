#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/frameworks/HLControllerClient/HLCManagerCachedClient.h"
#include "platform/frameworks/HLControllerClient/HLCManagerClient.h"
#include "platform/frameworks/QMX2Core/NetworkExchanging.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/UserDefaults.h"
#include "quillet/contracts/HLCManagerv4.h"
#include "quillet/contracts/IdentityProviding.h"
#include "quillet/contracts/VpnConnectionIpInfo.h"
#include "quillet/contracts/WebLocale.h"

namespace quillet::channel {

// Which backend the agent talks to.
enum class BackendEnvironment { production, stage, test };

// The agent's gateway to the backend controller: builds the controller client's
// uncached and cached managers from the bundle's "Controllerv4" information, keeps the
// cached manager's configuration (real address, location-list lifetime, language) and
// its caches in step with the country of the real address and the remote
// configuration, and forwards every operation to the current cached manager.
//
// Any thread may call. Delays and the authorization retry run on the main queue and
// its clock; completions run where the controller client answers.
class HLCManagerv4 final : public quillet::HLCManagerv4,
                           public platform::frameworks::hlc::HLCManagerCachedClientDelegate,
                           public std::enable_shared_from_this<HLCManagerv4> {
 public:
  using CachedClient = platform::frameworks::hlc::HLCManagerCachedClient;

  // How long the cached manager keeps a location list until the remote configuration
  // says otherwise: one day.
  static constexpr double kDefaultLocationListTTL = 86400;
  // An authorization answer with this error code is asked again, while the retry
  // count lasts and the attempt is younger than the window, after the delay.
  static constexpr long kRetriedAuthorizationCode = 1;
  static constexpr std::chrono::seconds kAuthorizationRetryWindow{10};
  static constexpr std::chrono::seconds kAuthorizationRetryDelay{1};
  // How long the real-address request waits for an address before asking for one.
  static constexpr std::chrono::seconds kRealAddressWait{1};

  struct Dependencies {
    std::shared_ptr<const IdentityProviding> identity;
    // The client of the controller's messages (the header client in the agent). The
    // file-driven controller answers from its files and sends none.
    std::shared_ptr<platform::frameworks::qmx2core::NetworkExchanging> networker;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<VpnConnectionIpInfo> ipInfo;
    std::shared_ptr<const WebLocale> webLocale;
    BackendEnvironment environment = BackendEnvironment::production;
    // Makes the uncached manager; the file-driven controller when empty.
    platform::frameworks::hlc::HLCManagerClient::Factory clientFactory{};
    // Holds "Controllerv4"; the main bundle when null.
    std::shared_ptr<const platform::Bundle> bundle{};
    std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main();
    std::shared_ptr<platform::Logger> logger = platform::Logger::global();
    platform::NotificationCenter* notificationCenter =
        &platform::NotificationCenter::defaultCenter();
  };

  // Ends the process with "Could not load controllerv4 bundle info" when the bundle
  // lacks one of the four texts of "Controllerv4".
  static std::shared_ptr<HLCManagerv4> create(Dependencies dependencies);
  ~HLCManagerv4() override = default;
  HLCManagerv4(const HLCManagerv4&) = delete;
  HLCManagerv4& operator=(const HLCManagerv4&) = delete;

  std::weak_ptr<Herrik> herrik() const override;
  void setHerrik(std::weak_ptr<Herrik> herrik) override;
  std::string controllerAddress() const override { return controllerAddress_; }
  const std::shared_ptr<platform::frameworks::qmx2core::NetworkExchanging>& networker() const {
    return networker_;
  }
  void setOnLocationListUpdate(LocationListUpdate block) override;
  void setOnRecommendedLocationsInvalidation(Invalidation block) override;

  // The current cached manager; replaced when the location-list lifetime changes.
  std::shared_ptr<CachedClient> cachedClient() const;
  double locationListTTL() const;
  std::string language() const { return language_; }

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

  void locationListDidUpdateWithLocationList(std::shared_ptr<const HLCLocationList> list) override;
  // The remote configuration changed: takes in a new location-list lifetime.
  void herrikPropertiesChanged();

  // Rewrites the location references of the user's interface settings ("jsUserSettings")
  // into the keys of `list`, and stores the settings again.
  void rewriteUserSettings(const HLCLocationList& list);

 private:
  class Configuration;

  HLCManagerv4(Dependencies dependencies, std::string controllerAddress, std::string vpnNamePrefix);
  void start(const std::string& packageName);
  void makeCachedClient();
  void countryChanged(const std::optional<IPAddressInfo>& info);

  const std::shared_ptr<platform::UserDefaults> defaults_;
  const std::shared_ptr<VpnConnectionIpInfo> ipInfo_;
  const std::shared_ptr<const IdentityProviding> identity_;
  const std::shared_ptr<platform::frameworks::qmx2core::NetworkExchanging> networker_;
  const platform::frameworks::hlc::HLCManagerClient::Factory clientFactory_;
  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
  const std::shared_ptr<platform::Logger> logger_;
  platform::NotificationCenter* const notificationCenter_;
  const std::string controllerAddress_;
  const std::string vpnNamePrefix_;
  const std::string language_;
  // Shared by every cached manager; made once at creation.
  std::shared_ptr<platform::frameworks::hlc::HLCManagerClient> uncachedClient_;
  platform::NotificationCenter::Registration herrikRegistration_;

  // Guards what follows: the herrik notification, the country observer and callers on
  // any thread meet here.
  mutable std::mutex mutex_;
  std::shared_ptr<CachedClient> cachedClient_;
  double locationListTTL_ = kDefaultLocationListTTL;
  std::optional<std::string> optimalLocationCountry_;
  std::weak_ptr<Herrik> herrik_;
  LocationListUpdate onLocationListUpdate_;
  Invalidation onRecommendedLocationsInvalidation_;
};

}  // namespace quillet::channel
