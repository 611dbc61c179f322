#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/frameworks/Herrik2/Configuration.h"
#include "platform/frameworks/Herrik2/Manager.h"
#include "platform/frameworks/Herrik2/Persisting.h"
#include "platform/frameworks/URLSessionNetworking/NetworkFetching.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Timer.h"
#include "platform/runtime/UserDefaults.h"
#include "quillet/contracts/AccountSignInService.h"
#include "quillet/contracts/HLCManagerv4.h"
#include "quillet/contracts/Herrik.h"
#include "quillet/contracts/IdentityProviding.h"
#include "quillet/contracts/PemmitClient.h"
#include "quillet/contracts/WebLocale.h"

namespace quillet::telemetry {

// The agent's remote-configuration client: describes the installation to the
// remote-configuration manager, creates it on the account service's queue, reads the
// configuration for the agent's parts, re-arms the download timer on every update, reports
// real updates as telemetry, and lays the local A/B-test overrides over the downloaded ones.
class Herrik final : public quillet::Herrik, public std::enable_shared_from_this<Herrik> {
 public:
  using ManagerFactory = std::function<std::shared_ptr<platform::herrik2::Manager>(
      const platform::herrik2::Configuration& configuration,
      std::shared_ptr<platform::urlsession::NetworkFetching> networker,
      std::shared_ptr<platform::herrik2::Persisting> persisting,
      std::shared_ptr<platform::Logger> logger)>;

  struct Settings {
    platform::herrik2::Environment environment = platform::herrik2::Environment::production;
    std::int64_t productId = 0;
    std::string applicationId;
    std::string marketingVersion;
    platform::Clock::WallTime installationTime{};
    std::string build;
    std::string installationSource;
    // The environment's address, a deployment setting.
    std::string address;
    // The running system's version, "major.minor.patch".
    std::string osVersion;
  };

  struct Services {
    std::shared_ptr<PemmitClient> pemmitClient;
    std::shared_ptr<platform::urlsession::NetworkFetching> client;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<IdentityProviding> identity;
    std::shared_ptr<AccountSignInService> accountService;
    std::shared_ptr<HLCManagerv4> hlcManager;
    std::shared_ptr<const WebLocale> webLocale;
    std::shared_ptr<platform::Logger> logger;
    // Start-up posts and the update timer run here.
    std::shared_ptr<platform::DispatchQueue> mainQueue;
    // The default centre when null.
    platform::NotificationCenter* notificationCenter = nullptr;
    // HttpManager over the main queue when empty.
    ManagerFactory makeManager;
    // Called once on the main queue when the stored configuration is known: right after
    // its start-up announcement, or when there is none (no stored copy, or no manager).
    std::function<void()> storedConfigurationKnown;
  };

  static constexpr const char* kStoredPropertiesKey = "herrikProperties";
  static constexpr const char* kAbTestsOverrideKey = "abTestsOverride";
  static constexpr double kDefaultUpdateInterval = 43200;
  static constexpr double kMinimumUpdateInterval = 300;

  // Queues the manager's creation on the account service's queue.
  static std::shared_ptr<Herrik> create(Settings settings, Services services);
  ~Herrik() override;

  std::optional<platform::PropertyValue::Dictionary> commonSection() const override;
  std::optional<platform::PropertyValue::Dictionary> propertiesWithSection(
      std::string_view section, std::string_view field) const override;
  std::optional<PemmitHerrik> pemmitHerrik() const override;
  AbTests abTests() const override;
  void setAbTests(AbTests overrides) override;
  void eraseCache() override;

  std::shared_ptr<platform::herrik2::Manager> manager() const;
  void propertiesUpdated(const platform::Notification& notification);

  // The description the initializer fills (without the account and VPN name).
  static platform::herrik2::Description initialDescription(const Settings& settings,
                                                           const IdentityProviding& identity,
                                                           const WebLocale& webLocale);
  // The interval the update timer is armed with, in seconds.
  double updateInterval() const;

 private:
  enum class OverrideState { notLoaded, loadedWithout, loaded };

  Herrik(Settings settings, Services services);
  void createManager();
  void post();
  std::shared_ptr<const platform::herrik2::Properties> properties() const;
  platform::NotificationCenter& center() const;

  const Settings settings_;
  const Services services_;
  // The account's and the VPN's fields are filled in when the manager is made.
  const platform::herrik2::Description description_;
  // Tells the client's own update posts from everyone else's.
  const std::string postToken_;
  platform::NotificationCenter::Registration observation_;

  mutable std::mutex mutex_;
  std::optional<platform::herrik2::Configuration> configration_;
  std::shared_ptr<platform::herrik2::Manager> manager_;
  std::shared_ptr<platform::Timer> updateTimer_;
  mutable OverrideState overrideState_ = OverrideState::notLoaded;
  mutable AbTests abTestsOverride_;
};

}  // namespace quillet::telemetry
