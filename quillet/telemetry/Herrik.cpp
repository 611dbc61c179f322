/*
 * Wraps a herrik2 manager that downloads remote properties. It builds the manager's description
 * from settings and identity, creates the manager on the account service's queue, and announces
 * updates through a notification center. Every properties-updated notification, its own posts
 * included, reschedules a timer that asks the manager to download if needed. Only notifications
 * that carry another token are logged and reported to pemmitClient. The manager and its
 * configuration sit under mutex_ and can be replaced by eraseCache. A/B test overrides are read
 * from defaults once, on first use, and laid over the downloaded tests. create wires the observer
 * and queues manager creation; the constructor does neither.
 */
#include "quillet/telemetry/Herrik.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/frameworks/Herrik2/HttpManager.h"

namespace quillet::telemetry {
namespace {

using platform::PropertyValue;
namespace herrik2 = platform::herrik2;

constexpr double kSecondsPerDay = 86400;

// Keeps the manager's copy of the configuration in the suite settings.
class HerrikPersisting final : public herrik2::Persisting {
 public:
  // Stores the data under kStoredPropertiesKey; setting nullopt removes the key instead.
  explicit HerrikPersisting(std::shared_ptr<platform::UserDefaults> defaults)
      : defaults_(std::move(defaults)) {}

  std::optional<PropertyValue::Data> storedData() const override {
    return defaults_->dataForKey(Herrik::kStoredPropertiesKey);
  }
  void setStoredData(const std::optional<PropertyValue::Data>& data) override {
    if (data) {
      defaults_->setObject(PropertyValue(*data), Herrik::kStoredPropertiesKey);
    } else {
      defaults_->removeObjectForKey(Herrik::kStoredPropertiesKey);
    }
  }

 private:
  const std::shared_ptr<platform::UserDefaults> defaults_;
};

// Only a whole-text match counts. "12a", "" and values that overflow int64 all give nullopt.
std::optional<std::int64_t> decimal(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// "1.2.3" gives {"1","2","3"} and "1..2" gives {"1","","2"}. Empty text gives {""}, so element 0
// always exists.
std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    // With no dot left, npos as the length takes the rest of the text.
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// The cast truncates: 1.9999 seconds never rounds up to the next clock tick.
platform::Clock::Duration seconds(double value) {
  return std::chrono::duration_cast<platform::Clock::Duration>(
      std::chrono::duration<double>(value));
}

// Characters pass through unsigned char, because std::tolower needs values that fit in it.
std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

herrik2::Description Herrik::initialDescription(const Settings& settings,
                                                const IdentityProviding& identity,
                                                const WebLocale& webLocale) {
  herrik2::Description description;
  description.product = settings.productId;
  description.applicationId = settings.applicationId;
  description.applicationGuid = identity.installationIdentifier().uuidString();
  description.hardwareGuid = identity.hardwareIdentifier().uuidString();
  description.platform = "OSX";
  // The calendar day of installation counted from 1970, as the service expects.
  const double installed =
      std::chrono::duration<double>(settings.installationTime.time_since_epoch()).count();
  // The division truncates: an install 19000.5 days after the epoch gives 19000.
  description.installationAge = static_cast<std::int64_t>(installed / kSecondsPerDay);
  description.halcyraInstallationSource = settings.installationSource;
  description.programLanguageIsoCode = webLocale.lng();
  description.osregionalSettings = lowerCased(webLocale.reglid());
  description.marketingVersion = settings.marketingVersion;
  const auto parts = components(settings.marketingVersion);
  // "5.2" gives 5, 2 and 0. A non-numeric first part gives 1, and other non-numeric parts give 0.
  description.productVersionPrimary = decimal(parts[0]).value_or(1);
  description.productVersionSecondary = parts.size() > 1 ? decimal(parts[1]).value_or(0) : 0;
  description.productVersionUpdate = parts.size() > 2 ? decimal(parts[2]).value_or(0) : 0;
  description.productBuildNumber = decimal(settings.build).value_or(0);
  description.internalVersion = description.productBuildNumber;
  description.mobileOsversion = settings.osVersion;
  return description;
}

std::shared_ptr<Herrik> Herrik::create(Settings settings, Services services) {
  // The default factory builds an HttpManager on the main queue, using the given center or the
  // default one.
  if (!services.makeManager) {
    platform::NotificationCenter* center = services.notificationCenter
                                               ? services.notificationCenter
                                               : &platform::NotificationCenter::defaultCenter();
    services.makeManager = [queue = services.mainQueue, center](
                               const herrik2::Configuration& configuration, auto networker,
                               auto persisting, auto logger) {
      return herrik2::HttpManager::create(configuration, std::move(networker),
                                          std::move(persisting), std::move(logger), queue, *center);
    };
  }
  std::shared_ptr<Herrik> herrik(new Herrik(std::move(settings), std::move(services)));
  // The observer and the queued job hold only this weak pointer, so they do not keep the object
  // alive, and after destruction they do nothing.
  const std::weak_ptr<Herrik> weak = herrik;
  herrik->observation_ = herrik->center().addObserver(std::string(propertiesUpdatedNotification()),
                                                      [weak](const platform::Notification& posted) {
                                                        if (const auto self = weak.lock())
                                                          self->propertiesUpdated(posted);
                                                      });
  // Manager creation runs on the account service's queue. Until it does, manager() and
  // properties() return null and abTests holds only overrides.
  herrik->services_.accountService->queue().addOperation([weak] {
    if (const auto self = weak.lock()) self->createManager();
  });
  return herrik;
}

Herrik::Herrik(Settings settings, Services services)
    : settings_(std::move(settings)),
      services_(std::move(services)),
      description_(initialDescription(settings_, *services_.identity, *services_.webLocale)),
      postToken_([this] {
        char token[48];
        std::snprintf(token, sizeof token, "Herrik %p", static_cast<const void*>(this));
        return std::string(token);
      }()) {}

Herrik::~Herrik() {
  // The lock keeps the timer from being swapped by propertiesUpdated while it is invalidated.
  std::lock_guard lock(mutex_);
  if (updateTimer_) updateTimer_->invalidate();
}

platform::NotificationCenter& Herrik::center() const {
  return services_.notificationCenter ? *services_.notificationCenter
                                      : platform::NotificationCenter::defaultCenter();
}

void Herrik::createManager() {
  herrik2::Description description = description_;
  // A missing email leaves the uuid empty.
  description.uuid = services_.accountService->accountPrimaryEmail().value_or("");
  if (const auto account = services_.accountService->account()) {
    description.korvelAccountEmail = account->primaryEmail();
  }
  if (services_.hlcManager) description.halcyraVpnName = services_.hlcManager->persistedVpnName();
  auto configuration =
      herrik2::Configuration::create(settings_.environment, description, settings_.address);
  if (!configuration) {
    // No manager for this run: there is no stored configuration to wait for.
    services_.mainQueue->async([known = services_.storedConfigurationKnown] {
      if (known) known();
    });
    return;
  }
  auto manager = services_.makeManager(*configuration, services_.client,
                                       std::make_shared<HerrikPersisting>(services_.defaults),
                                       services_.logger);
  {
    // Other threads read these through manager() and eraseCache, so they are published together
    // under the lock.
    std::lock_guard lock(mutex_);
    configration_ = std::move(configuration);
    manager_ = manager;
  }
  services_.mainQueue->async(
      [weak = weak_from_this(), manager, known = services_.storedConfigurationKnown] {
        const auto self = weak.lock();
        // A post happens only if the new manager already has properties, for example ones loaded
        // from stored data.
        if (self && manager && manager->properties()) self->post();
        // The post has reached every reader by now.
        if (known) known();
      });
}

void Herrik::post() {
  // The token under kObjectKey marks this post as this object's own.
  center().post(
      platform::Notification{std::string(propertiesUpdatedNotification()),
                             {{herrik2::Manager::kObjectKey, PropertyValue(postToken_)}}});
}

std::shared_ptr<herrik2::Manager> Herrik::manager() const {
  std::lock_guard lock(mutex_);
  return manager_;
}

std::shared_ptr<const herrik2::Properties> Herrik::properties() const {
  const auto current = manager();
  return current ? current->properties() : nullptr;
}

std::optional<PropertyValue::Dictionary> Herrik::commonSection() const {
  const auto current = properties();
  return current ? current->section("Common") : std::nullopt;
}

std::optional<PropertyValue::Dictionary> Herrik::propertiesWithSection(
    std::string_view section, std::string_view field) const {
  const auto current = properties();
  return current ? current->dictionary(section, field) : std::nullopt;
}

std::optional<Herrik::PemmitHerrik> Herrik::pemmitHerrik() const {
  const auto current = properties();
  if (!current) return std::nullopt;
  return PemmitHerrik{current->id, current->name, current->version};
}

double Herrik::updateInterval() const {
  double interval = kDefaultUpdateInterval;
  if (const auto current = manager()) {
    if (const auto next = current->nextDownload()) {
      interval =
          std::chrono::duration<double>(*next - services_.mainQueue->clock()->wallNow()).count();
    }
  }
  // The result never goes below the minimum. A next download that is already past gives a negative
  // interval, which the clamp raises.
  return std::max(kMinimumUpdateInterval, interval);
}

void Herrik::propertiesUpdated(const platform::Notification& notification) {
  const double interval = updateInterval();
  {
    std::lock_guard lock(mutex_);
    // The old timer is cancelled before replacement, so at most one timer is live.
    if (updateTimer_) updateTimer_->invalidate();
    updateTimer_ = platform::Timer::scheduled(
        seconds(interval), true,
        [weak = weak_from_this()](platform::Timer&) {
          const auto self = weak.lock();
          if (!self) return;
          if (const auto current = self->manager()) current->downloadPropertiesIfNeeded();
        },
        services_.mainQueue);
  }
  const auto object = notification.userInfo.find(herrik2::Manager::kObjectKey);
  // This object's own posts stop here after rescheduling, without logging or an event.
  if (object != notification.userInfo.end() && object->second.asString() &&
      *object->second.asString() == postToken_) {
    return;
  }
  services_.logger->info(postToken_ + " properties updated");
  services_.pemmitClient->herrikPropertiesUpdatedEvent();
}

Herrik::AbTests Herrik::abTests() const {
  const auto current = properties();
  AbTests tests = current ? current->abTests : AbTests{};
  std::lock_guard lock(mutex_);
  // Overrides are read from defaults only on the first call. After that the state is loaded or
  // loadedWithout and stays so until setAbTests.
  if (overrideState_ == OverrideState::notLoaded) {
    overrideState_ = OverrideState::loadedWithout;
    if (const auto stored = services_.defaults->dictionaryForKey(kAbTestsOverrideKey)) {
      AbTests loaded;
      // all_of stops at the first non-string value. Then no override is used, not even the strings
      // already copied; an empty stored dictionary is ignored too.
      const bool allText = std::all_of(stored->begin(), stored->end(), [&](const auto& entry) {
        if (!entry.second.asString()) return false;
        loaded.emplace(entry.first, *entry.second.asString());
        return true;
      });
      if (allText && !loaded.empty()) {
        abTestsOverride_ = std::move(loaded);
        overrideState_ = OverrideState::loaded;
      }
    }
  }
  if (overrideState_ == OverrideState::loaded) {
    // An override replaces the downloaded variant of the same test, and tests found only among the
    // overrides are added.
    for (const auto& [test, variant] : abTestsOverride_) tests[test] = variant;
  }
  return tests;
}

void Herrik::setAbTests(AbTests overrides) {
  {
    std::lock_guard lock(mutex_);
    // An empty map turns overriding off. The map is kept in memory only, and defaults are not read
    // again afterwards.
    overrideState_ = overrides.empty() ? OverrideState::loadedWithout : OverrideState::loaded;
    abTestsOverride_ = std::move(overrides);
  }
  // The post is this object's own, so it reschedules the timer but sends no pemmit event.
  post();
}

void Herrik::eraseCache() {
  // The key is removed before the new manager is made, so its persisting finds nothing stored.
  services_.defaults->removeObjectForKey(kStoredPropertiesKey);
  std::optional<herrik2::Configuration> configuration;
  {
    std::lock_guard lock(mutex_);
    configuration = configration_;
  }
  // With no configuration, because the manager was never created or configuration failed, only the
  // stored data is cleared.
  if (!configuration) return;
  auto replacement = services_.makeManager(*configuration, services_.client,
                                           std::make_shared<HerrikPersisting>(services_.defaults),
                                           services_.logger);
  std::lock_guard lock(mutex_);
  // No post follows. Anyone still holding the old manager keeps using it.
  manager_ = std::move(replacement);
}

}  // namespace quillet::telemetry
