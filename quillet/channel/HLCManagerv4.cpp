/*
 * Builds and runs the gateway to the backend controller. `create` reads the four "Controllerv4"
 * texts from the bundle, picks the controller address for the environment and constructs the
 * manager; `start` then makes the uncached client and a cached client over it, and subscribes to
 * remote-configuration notifications and real-address changes. A change of location-list lifetime
 * replaces the cached client, and a change of country invalidates the optimal and recommended
 * caches. The current cached client, the lifetime, the last country and the two callbacks are
 * shared under `mutex_`. Every location, credential, authorization and VPN-name request goes to
 * whichever cached client is current when it is made.
 */
#include "quillet/channel/HLCManagerv4.h"

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/frameworks/HLControllerClient/HLCFileManagerClient.h"
#include "platform/frameworks/HLControllerClient/HLCPersisting.h"
#include "platform/runtime/Fatal.h"
#include "quillet/contracts/Herrik.h"

namespace quillet::channel {
namespace {

namespace hlc = platform::frameworks::hlc;
using Json = nlohmann::json;
using platform::PropertyValue;

constexpr const char* kBundleKey = "Controllerv4";
// User-defaults key of a stored VPN name; `start` compares it with the bundle's prefix to decide
// whether the settings need rewriting.
constexpr const char* kVpnNameKey = "vpnName";
constexpr const char* kUserSettingsKey = "jsUserSettings";
constexpr const char* kPreferredLocationKey = "PreferredLocation";
// Settings entries whose values are JSON arrays of location objects, each naming a location by
// "id".
constexpr const char* kLocationListKeys[] = {"FavoriteLocationList", "RecentLocationList"};

// The four texts under "Controllerv4"; `readBundleInfo` gives nothing unless all four are present.
struct BundleInfo {
  std::string packageName;
  std::string productionUrl;
  std::string stageUrl;
  std::string vpnNamePrefix;
};

// Nothing when the bundle is null, when "Controllerv4" is missing or is not a dictionary, or when
// any of the four keys is missing or is not a string.
std::optional<BundleInfo> readBundleInfo(const platform::Bundle* bundle) {
  if (bundle == nullptr) return std::nullopt;
  const PropertyValue* entry = bundle->objectForInfoDictionaryKey(kBundleKey);
  const PropertyValue::Dictionary* info = entry ? entry->asDictionary() : nullptr;
  if (info == nullptr) return std::nullopt;
  const auto text = [&](const char* key) -> const std::string* {
    const auto found = info->find(key);
    return found == info->end() ? nullptr : found->second.asString();
  };
  const std::string* packageName = text("PackageName");
  const std::string* productionUrl = text("ProductionURL");
  const std::string* stageUrl = text("StageURL");
  const std::string* prefix = text("VpnNamePrefix");
  if (!packageName || !productionUrl || !stageUrl || !prefix) return std::nullopt;
  return BundleInfo{*packageName, *productionUrl, *stageUrl, *prefix};
}

// Written with a JSON writer, so a key holding a quote or a backslash stays one text.
std::string dump(const Json& value) {
  // No indentation and non-ASCII characters kept as they are; invalid UTF-8 is replaced rather
  // than throwing, so writing settings back cannot fail here.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Nothing when `text` is not JSON; the parser's complaint goes to standard output.
std::optional<Json> parse(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    std::cout << error.what() << std::endl;
    return std::nullopt;
  }
}

// Nothing for a missing or non-string "id", so {"id": 7} counts as having no id.
std::optional<std::string> idOf(const Json& object) {
  const auto id = object.find("id");
  if (id == object.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

std::optional<std::string> realAddressOf(VpnConnectionIpInfo& ipInfo) {
  // Nothing when no real-address information is held at the moment of the call.
  const auto info = ipInfo.realAddressInfo().value();
  return info ? std::optional(info->address) : std::nullopt;
}

// Null references give nothing; references without an fqdn are skipped, so a list of only such
// references gives an empty vector, not nothing.
std::optional<std::vector<std::string>> fqdnsOf(
    const std::vector<HLCLocationReference>* references) {
  if (references == nullptr) return std::nullopt;
  std::vector<std::string> fqdns;
  for (const HLCLocationReference& reference : *references) {
    if (reference.fqdn) fqdns.push_back(*reference.fqdn);
  }
  return fqdns;
}

}  // namespace

// What the cached manager asks of the wrapper; it gets a copy of its own.
class HLCManagerv4::Configuration final : public hlc::HLCManagerCachedClientConfiguration {
 public:
  Configuration(std::shared_ptr<VpnConnectionIpInfo> ipInfo,
                std::shared_ptr<platform::DispatchQueue> mainQueue, std::string language,
                double locationListTTL)
      : ipInfo_(std::move(ipInfo)),
        mainQueue_(std::move(mainQueue)),
        language_(std::move(language)),
        locationListTTL_(locationListTTL) {}

  // Calls the completion exactly once on each path: at once when an address is known, otherwise
  // from the main queue after the wait, with whatever a refresh yields, possibly nothing.
  void realAddress(hlc::AddressCompletion completion) const override {
    if (const auto address = realAddressOf(*ipInfo_)) {
      completion(address);
      return;
    }
    // The address information may still be on its way at start: wait once, then ask.
    mainQueue_->after(kRealAddressWait, [ipInfo = ipInfo_, completion] {
      if (const auto address = realAddressOf(*ipInfo)) {
        completion(address);
        return;
      }
      ipInfo->refresh([ipInfo, completion](const auto&) { completion(realAddressOf(*ipInfo)); });
    });
  }
  double locationListTTL() const override { return locationListTTL_; }
  std::string language() const override { return language_; }

 private:
  const std::shared_ptr<VpnConnectionIpInfo> ipInfo_;
  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
  const std::string language_;
  const double locationListTTL_;
};

std::shared_ptr<HLCManagerv4> HLCManagerv4::create(Dependencies dependencies) {
  if (!dependencies.bundle) dependencies.bundle = platform::Bundle::main();
  const auto info = readBundleInfo(dependencies.bundle.get());
  // The stage address serves both `stage` and `test`.
  if (!info) platform::fatal("Could not load controllerv4 bundle info");
  std::string address = dependencies.environment == BackendEnvironment::production
                            ? info->productionUrl
                            : info->stageUrl;
  if (!dependencies.clientFactory) {
    dependencies.clientFactory =
        hlc::HLCFileManagerClient::factory(dependencies.mainQueue->clock());
  }
  // Plain `new` because the constructor is private; `start` has to follow construction, since
  // `weak_from_this` is empty until a shared pointer owns the object.
  std::shared_ptr<HLCManagerv4> manager(
      new HLCManagerv4(std::move(dependencies), std::move(address), info->vpnNamePrefix));
  manager->start(info->packageName);
  return manager;
}

// `webLocale` must be non-null; a null logger falls back to the global one. The language joins the
// locale's two parts, so "en" and "US" give "en-US".
HLCManagerv4::HLCManagerv4(Dependencies dependencies, std::string controllerAddress,
                           std::string vpnNamePrefix)
    : defaults_(std::move(dependencies.defaults)),
      ipInfo_(std::move(dependencies.ipInfo)),
      identity_(std::move(dependencies.identity)),
      networker_(std::move(dependencies.networker)),
      clientFactory_(std::move(dependencies.clientFactory)),
      mainQueue_(std::move(dependencies.mainQueue)),
      logger_(dependencies.logger ? std::move(dependencies.logger) : platform::Logger::global()),
      notificationCenter_(dependencies.notificationCenter),
      controllerAddress_(std::move(controllerAddress)),
      vpnNamePrefix_(std::move(vpnNamePrefix)),
      language_(dependencies.webLocale->lng() + "-" + dependencies.webLocale->countryCode()) {}

void HLCManagerv4::start(const std::string& packageName) {
  // The uncached client is made once; every cached client built later wraps this same one.
  uncachedClient_ = clientFactory_(hlc::HLCManagerClient::Parameters{
      controllerAddress_, packageName, identity_->hardwareIdentifier().uuidString()});
  if (!uncachedClient_) platform::fatal("Could not create the controller client");
  makeCachedClient();

  std::weak_ptr<HLCManagerv4> weakSelf = weak_from_this();
  // Only a weak reference is captured, so the registration does not keep the manager alive; a
  // notification after its destruction does nothing.
  herrikRegistration_ = notificationCenter_->addObserver(
      std::string(Herrik::propertiesUpdatedNotification()), [weakSelf](const auto&) {
        if (const auto self = weakSelf.lock()) self->herrikPropertiesChanged();
      });

  // A VPN name of the earlier version, not yet taken over: its settings name locations
  // in the earlier form.
  const auto cached = cachedClient();
  const auto oldName = defaults_->stringForKey(kVpnNameKey);
  // Settings are rewritten only when the cached client has no persisted VPN name yet and the
  // stored name starts with the bundle's prefix. Without a location list nothing is rewritten.
  if (!cached->persistedVpnName() && oldName && oldName->starts_with(vpnNamePrefix_)) {
    cached->locationList(
        [weakSelf](std::shared_ptr<const HLCLocationList> list, const platform::OptionalError&) {
          const auto self = weakSelf.lock();
          if (list && self) self->rewriteUserSettings(*list);
        });
  }

  // Each change of the real-address information goes to `countryChanged`, again through a weak
  // reference.
  ipInfo_->realAddressInfo().observe(
      [weakSelf](const std::optional<IPAddressInfo>& info, const std::optional<IPAddressInfo>&) {
        if (const auto self = weakSelf.lock()) self->countryChanged(info);
      });
}

void HLCManagerv4::makeCachedClient() {
  // Reads `locationListTTL_` directly, because calling `locationListTTL()` under the held
  // non-recursive mutex would deadlock. The configuration is a snapshot of address source, queue,
  // language and lifetime.
  std::lock_guard lock(mutex_);
  auto configuration =
      std::make_shared<const Configuration>(ipInfo_, mainQueue_, language_, locationListTTL_);
  // The previous manager lives on in the calls that still hold it.
  cachedClient_ = CachedClient::create(uncachedClient_, std::move(configuration), weak_from_this(),
                                       hlc::HLCPersisting::userDefaults(defaults_), logger_,
                                       mainQueue_->clock());
}

// Returns a copy of the pointer, so a caller keeps using one cached client even if another
// replaces it meanwhile.
std::shared_ptr<HLCManagerv4::CachedClient> HLCManagerv4::cachedClient() const {
  std::lock_guard lock(mutex_);
  return cachedClient_;
}

double HLCManagerv4::locationListTTL() const {
  std::lock_guard lock(mutex_);
  return locationListTTL_;
}

std::weak_ptr<Herrik> HLCManagerv4::herrik() const {
  std::lock_guard lock(mutex_);
  return herrik_;
}

void HLCManagerv4::setHerrik(std::weak_ptr<Herrik> herrik) {
  std::lock_guard lock(mutex_);
  herrik_ = std::move(herrik);
}

void HLCManagerv4::setOnLocationListUpdate(LocationListUpdate block) {
  std::lock_guard lock(mutex_);
  onLocationListUpdate_ = std::move(block);
}

void HLCManagerv4::setOnRecommendedLocationsInvalidation(Invalidation block) {
  std::lock_guard lock(mutex_);
  onRecommendedLocationsInvalidation_ = std::move(block);
}

// The callback is copied under the lock and called outside it, so it may call the setters without
// deadlocking.
void HLCManagerv4::locationListDidUpdateWithLocationList(
    std::shared_ptr<const HLCLocationList> list) {
  LocationListUpdate block;
  {
    std::lock_guard lock(mutex_);
    block = onLocationListUpdate_;
  }
  if (block) block(std::move(list));
}

void HLCManagerv4::herrikPropertiesChanged() {
  const auto herrik = this->herrik().lock();
  if (!herrik) return;
  // Looks for "locationListTTL" in the "ControllerV4" section of "Common"; a missing herrik,
  // section or key, or a non-numeric value, leaves the lifetime as it is.
  const auto controller = herrik->propertiesWithSection("Common", "ControllerV4");
  if (!controller) return;
  const auto entry = controller->find("locationListTTL");
  if (entry == controller->end()) return;
  const auto type = entry->second.type();
  if (type != PropertyValue::Type::Real && type != PropertyValue::Type::Integer) return;
  const double ttl = *entry->second.asReal();
  {
    std::lock_guard lock(mutex_);
    // An unchanged lifetime builds nothing. A new one, say 3600 against the default 86400, is
    // stored and a new cached client is built outside the lock, since `makeCachedClient` takes the
    // lock itself.
    if (ttl == locationListTTL_) return;
    locationListTTL_ = ttl;
  }
  makeCachedClient();
}

void HLCManagerv4::countryChanged(const std::optional<IPAddressInfo>& info) {
  if (!info || !info->countryId) return;
  const std::string& country = *info->countryId;
  std::optional<std::string> previous;
  {
    std::lock_guard lock(mutex_);
    // The first country seen is only recorded. After "DE", a change to "FR" logs, invalidates both
    // caches and notifies; a repeated "FR" does nothing.
    previous = std::exchange(optimalLocationCountry_, country);
  }
  if (!previous || *previous == country) return;
  logger_->info("Country changed from " + *previous + " to " + country +
                ", invalidating optimal locations cache");
  optimalLocationsInvalidateCache();
  recommendedLocationsInvalidateCache();
  Invalidation block;
  {
    std::lock_guard lock(mutex_);
    block = onRecommendedLocationsInvalidation_;
  }
  // Like the location-list callback, called outside the lock.
  if (block) block();
}

void HLCManagerv4::rewriteUserSettings(const HLCLocationList& list) {
  auto settings = defaults_->dictionaryForKey(kUserSettingsKey);
  if (!settings) return;
  // Turns an id into an fqdn by replacing underscores with dots ("a_b_c" becomes "a.b.c") and
  // gives that location's key; an id matching no location stays as it is.
  const auto keyOf = [&list](const std::string& id) {
    std::string fqdn = id;
    std::replace(fqdn.begin(), fqdn.end(), '_', '.');
    const auto location = list.locationWithFqdn(fqdn);
    return location ? location->key : id;
  };

  if (const auto entry = settings->find(kPreferredLocationKey); entry != settings->end()) {
    if (const std::string* text = entry->second.asString()) {
      if (const auto parsed = parse(*text); parsed && parsed->is_object()) {
        // Only a JSON object with a string id is rewritten, and it becomes {"id": key} alone,
        // dropping any other fields of the object.
        if (const auto id = idOf(*parsed)) entry->second = dump(Json{{"id", keyOf(*id)}});
      }
    }
  }
  for (const char* key : kLocationListKeys) {
    const auto entry = settings->find(key);
    if (entry == settings->end()) continue;
    const std::string* text = entry->second.asString();
    if (text == nullptr) continue;
    const auto parsed = parse(*text);
    // A list is left as it is unless it parses as an array whose items are all objects.
    if (!parsed || !parsed->is_array() ||
        !std::all_of(parsed->begin(), parsed->end(),
                     [](const Json& item) { return item.is_object(); })) {
      continue;
    }
    Json rewritten = Json::array();
    for (const Json& item : *parsed) {
      // Items without a string id are dropped from the rewritten list.
      if (const auto id = idOf(item)) rewritten.push_back(Json{{"id", keyOf(*id)}});
    }
    entry->second = dump(rewritten);
  }
  // The stored settings and written JSON are text the store carries; were they refused,
  // the stored settings would stay as they were.
  if (const auto error = defaults_->setObject(std::move(*settings), kUserSettingsKey)) {
    logger_->error("Cannot store the rewritten user settings: " + error->description);
  }
}

void HLCManagerv4::locationListWithCompletion(LocationListCompletion completion) {
  cachedClient()->locationList(std::move(completion));
}

void HLCManagerv4::locationListInvalidateCache() { cachedClient()->locationListInvalidateCache(); }

void HLCManagerv4::locationListRefreshCacheWithCompletion(LocationListCompletion completion) {
  // Invalidating and asking go to the same cached client, even if another replaces it in between.
  const auto cached = cachedClient();
  cached->locationListInvalidateCache();
  cached->locationList(std::move(completion));
}

void HLCManagerv4::optimalLocationsWithCriteriaMode(std::int32_t criteriaMode, bool keepCountry,
                                                    const std::optional<std::string>& countryId,
                                                    const std::optional<std::string>& stateId,
                                                    OptimalLocationsCompletion completion) {
  cachedClient()->optimalLocations(criteriaMode, keepCountry, countryId, stateId,
                                   std::move(completion));
}

void HLCManagerv4::optimalLocationFqdnWithCriteriaMode(std::int32_t criteriaMode, bool keepCountry,
                                                       const std::optional<std::string>& countryId,
                                                       const std::optional<std::string>& stateId,
                                                       FqdnCompletion completion) {
  optimalLocationFqdnsWithCriteriaMode(
      criteriaMode, keepCountry, countryId, stateId,
      [completion](const std::optional<std::vector<std::string>>& fqdns,
                   const platform::OptionalError& error) {
        // The first fqdn, or nothing when the list is absent or empty; the error is passed through
        // either way.
        completion(fqdns && !fqdns->empty() ? std::optional(fqdns->front()) : std::nullopt, error);
      });
}

void HLCManagerv4::optimalLocationFqdnsWithCriteriaMode(std::int32_t criteriaMode, bool keepCountry,
                                                        const std::optional<std::string>& countryId,
                                                        const std::optional<std::string>& stateId,
                                                        FqdnsCompletion completion) {
  optimalLocationsWithCriteriaMode(criteriaMode, keepCountry, countryId, stateId,
                                   [completion](std::shared_ptr<const HLCOptimalLocationsList> list,
                                                const platform::OptionalError& error) {
                                     completion(fqdnsOf(list ? &list->references : nullptr), error);
                                   });
}

void HLCManagerv4::optimalLocationsInvalidateCache() {
  cachedClient()->optimalLocationsInvalidateCache();
}

void HLCManagerv4::optimalLocationsRefreshCache() {
  cachedClient()->optimalLocationsRefreshCache();
}

void HLCManagerv4::recommendedLocationsWithCompletion(ReferenceListCompletion completion) {
  cachedClient()->recommendedLocations(std::move(completion));
}

void HLCManagerv4::recommendedLocationFqdns(FqdnsCompletion completion) {
  recommendedLocationsWithCompletion(
      [completion](std::shared_ptr<const HLCLocationReferenceList> list,
                   const platform::OptionalError& error) {
        completion(fqdnsOf(list ? &list->references : nullptr), error);
      });
}

void HLCManagerv4::recommendedLocationsInvalidateCache() {
  cachedClient()->recommendedLocationsInvalidateCache();
}

void HLCManagerv4::recommendedLocationsRefreshCache() {
  cachedClient()->recommendedLocationsRefreshCache();
}

void HLCManagerv4::speedTestLocationsWithCompletion(ReferenceListCompletion completion) {
  cachedClient()->speedTestLocations(std::move(completion));
}

void HLCManagerv4::speedTestLocationsArray(ArrayCompletion completion) {
  std::weak_ptr<HLCManagerv4> weakSelf = weak_from_this();
  cachedClient()->speedTestLocations(
      [weakSelf, completion](std::shared_ptr<const HLCLocationReferenceList> references,
                             const platform::OptionalError& error) {
        // A missing list or any error completes with nothing and that error.
        if (!references || error) {
          completion(std::nullopt, error);
          return;
        }
        const auto self = weakSelf.lock();
        if (!self) return;
        self->cachedClient()->locationList(
            [references, completion](std::shared_ptr<const HLCLocationList> list,
                                     const platform::OptionalError& listError) {
              if (!list || listError) {
                completion(std::nullopt, listError);
                return;
              }
              // References the location list cannot resolve are left out, and the completion
              // reports no error.
              PropertyValue::Array dictionaries;
              for (const HLCLocationReference& reference : references->references) {
                if (const auto location = list->location(reference)) {
                  dictionaries.emplace_back(location->dictionary());
                }
              }
              completion(std::move(dictionaries), std::nullopt);
            });
      });
}

void HLCManagerv4::credentialsWithAuthenticationMethod(
    std::int32_t authenticationMethod, const std::optional<std::string>& locationFqdn,
    CredentialsCompletion completion) {
  // Asks for the certificate in the pkcs12 format.
  credentialsWithAuthenticationMethod(authenticationMethod,
                                      static_cast<std::int32_t>(HLCCertififcateFormat::pkcs12),
                                      locationFqdn, std::move(completion));
}

void HLCManagerv4::credentialsWithAuthenticationMethod(
    std::int32_t authenticationMethod, std::int32_t certificateFormat,
    const std::optional<std::string>& locationFqdn, CredentialsCompletion completion) {
  cachedClient()->credentials(authenticationMethod, certificateFormat, locationFqdn,
                              std::move(completion));
}

void HLCManagerv4::authorizationResultWithSessionId(const std::optional<std::string>& sessionId,
                                                    AuthorizationCompletion completion) {
  cachedClient()->authorizationResult(sessionId, std::move(completion));
}

void HLCManagerv4::authorizationResultWithSessionId(const std::optional<std::string>& sessionId,
                                                    std::int64_t retryCount,
                                                    platform::Clock::WallTime start,
                                                    AuthorizationCompletion completion) {
  std::weak_ptr<HLCManagerv4> weakSelf = weak_from_this();
  cachedClient()->authorizationResult(
      sessionId, [weakSelf, sessionId, retryCount, start, completion, logger = logger_,
                  mainQueue = mainQueue_](HLCAuthorizationResult result, std::uint32_t detail,
                                          const platform::OptionalError& error) {
        const auto answered = mainQueue->clock()->wallNow();
        // Only an error with the retried code is asked again, while retries remain and the attempt
        // is younger than the window. Each retry resets `start` to its own time, so with a count
        // of 3 and that code every time, up to three more requests follow one second apart.
        if (error && retryCount > 0 && error->code == kRetriedAuthorizationCode &&
            answered - start < kAuthorizationRetryWindow) {
          mainQueue->after(
              kAuthorizationRetryDelay, [weakSelf, sessionId, retryCount, completion, mainQueue] {
                if (const auto self = weakSelf.lock()) {
                  self->authorizationResultWithSessionId(sessionId, retryCount - 1,
                                                         mainQueue->clock()->wallNow(), completion);
                }
              });
          return;
        }
        // Errors other than the retried code, and the last retried one, are logged once here; an
        // absent session id shows as an empty text.
        if (error) {
          logger->error("Failed to get authorization result for the session " +
                        sessionId.value_or("") + ": " + error->description);
        }
        completion(result, detail, error);
      });
}

// Answers from the current cached client; `start` checks this to decide whether the stored
// settings need rewriting.
std::optional<std::string> HLCManagerv4::persistedVpnName() const {
  return cachedClient()->persistedVpnName();
}

void HLCManagerv4::vpnNameWithCompletion(VpnNameCompletion completion) {
  cachedClient()->vpnName(std::move(completion));
}

void HLCManagerv4::getDataUsageWithCompletion(DataUsageCompletion completion) {
  cachedClient()->getDataUsage(std::move(completion));
}

}  // namespace quillet::channel
