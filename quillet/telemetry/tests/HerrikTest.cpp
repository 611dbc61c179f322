/*
 * Tests the configuration wrapper Herrik, built from fake services and a manager factory that
 * records each Description, keeps the Persisting handle and hands out ScriptedManagers preloaded
 * with `stored_` when that is set. A virtual clock drives a main queue, so tests move time with
 * advance() and then check the start-up announcement, the refresh timer, A/B test overrides kept
 * in user defaults, and cache erasure. The last two tests use Herrik's own manager instead, fed by
 * an in-process DocumentServer. Both builders wait for the account queue and drain the main queue,
 * so start-up work has run before anything is asserted.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/frameworks/Herrik2/testing/ScriptedManager.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/telemetry/Herrik.h"
#include "quillet/testing/FakeAccountSignInService.h"
#include "quillet/testing/FakeHLCManagerv4.h"
#include "quillet/testing/FakeIdentityProviding.h"
#include "quillet/testing/FakePemmitClient.h"
#include "quillet/testing/FakeWebLocale.h"

using namespace std::chrono_literals;

namespace {

using platform::PropertyValue;
using platform::herrik2::Description;
using platform::herrik2::Properties;
using platform::herrik2::testing::ScriptedManager;
using quillet::telemetry::Herrik;

// Builds a downloaded configuration whose id, name and version reappear as the PemmitHerrik
// triple. Its Common section holds a dictionary, "Pemmit", and a plain integer, "Number", which a
// test expects propertiesWithSection to reject.
Properties downloaded(Herrik::AbTests tests = {}) {
  Properties properties;
  properties.id = 11;
  properties.name = "base";
  properties.version = 4;
  properties.abTests = std::move(tests);
  properties.sections = {
      {"Common", PropertyValue(PropertyValue::Dictionary{
                     {"Pemmit", PropertyValue(PropertyValue::Dictionary{
                                    {"interval", PropertyValue(std::int64_t{60})}})},
                     {"Number", PropertyValue(std::int64_t{5})}})}};
  return properties;
}

class HerrikTest : public ::testing::Test {
 protected:
  // Set before any Herrik exists, so the first recorded Description already carries this VPN name.
  HerrikTest() { hlc_->persistedVpnNameValue = "vpn-7"; }

  Herrik::Services commonServices() {
    Herrik::Services services;
    services.pemmitClient = pemmit_;
    services.defaults = defaults_;
    services.identity = std::make_shared<quillet::testing::FakeIdentityProviding>();
    services.accountService = account_;
    services.hlcManager = hlc_;
    services.webLocale = std::make_shared<quillet::testing::FakeWebLocale>();
    services.logger = logger_;
    services.mainQueue = main_;
    services.notificationCenter = &center_;
    // Appends to the same vector that the notification observer writes to, so a test can check
    // which of the two came first.
    services.storedConfigurationKnown = [this] { startUp_.push_back("known"); };
    return services;
  }

  std::shared_ptr<Herrik> makeHerrik(std::string address = "https://config.example/") {
    Herrik::Settings settings;
    settings.productId = 77;
    settings.applicationId = "com.example.main";
    settings.marketingVersion = "5.1";
    settings.build = "1234";
    settings.installationSource = "standalone";
    settings.address = std::move(address);
    settings.osVersion = "6.1.0";
    Herrik::Services services = commonServices();
    // Called once per manager: it records the Description, keeps the Persisting handle and makes a
    // ScriptedManager that posts on center_, preloaded with `stored_` when that is set. Because
    // every manager is appended to managers_, its size counts managers, and eraseCache adds a
    // second one.
    services.makeManager = [this](const auto& configuration, auto, auto persisting, auto) {
      descriptions_.push_back(configuration.description());
      persisting_ = persisting;
      auto manager = std::make_shared<ScriptedManager>(center_);
      if (stored_) manager->setProperties(*stored_);
      managers_.push_back(manager);
      return manager;
    };
    auto herrik = Herrik::create(std::move(settings), std::move(services));
    // Start-up work is queued on the account queue and on the main queue; waiting for the first
    // and then draining the second lets both finish before the caller asserts.
    account_->queue().waitUntilAllOperationsAreFinished();
    main_->drain();
    return herrik;
  }
  // With the product's own manager, which fetches through `client`.
  std::shared_ptr<Herrik> makeProductHerrik(
      std::shared_ptr<platform::urlsession::NetworkFetching> client) {
    // Only the address is set, and no makeManager is supplied.
    Herrik::Settings settings;
    settings.address = "https://config.example/";
    Herrik::Services services = commonServices();
    services.client = std::move(client);
    auto herrik = Herrik::create(std::move(settings), std::move(services));
    account_->queue().waitUntilAllOperationsAreFinished();
    main_->drain();
    return herrik;
  }
  // Moves virtual time, then drains the main queue so that every timer due by then fires.
  void advance(platform::Clock::Duration delta) {
    clock_->advance(delta);
    main_->drain();
  }
  // Counts the update events that reached the fake telemetry client, which tells downloads apart
  // from start-up announcements and the client's own posts.
  std::size_t updateEvents() const {
    return pemmit_->recorder.count("herrikPropertiesUpdatedEvent");
  }

  platform::testing::TemporaryDirectory folder_;
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(folder_ / "suite.plist");
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::shared_ptr<quillet::testing::FakePemmitClient> pemmit_ =
      std::make_shared<quillet::testing::FakePemmitClient>();
  std::shared_ptr<quillet::testing::FakeAccountSignInService> account_ =
      std::make_shared<quillet::testing::FakeAccountSignInService>();
  std::shared_ptr<quillet::testing::FakeHLCManagerv4> hlc_ =
      std::make_shared<quillet::testing::FakeHLCManagerv4>();
  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  platform::NotificationCenter center_;
  // When set, each new manager starts with these properties, as if they had been loaded from disk.
  std::optional<Properties> stored_;
  std::vector<Description> descriptions_;
  // Data written through this handle lands in defaults_ under kStoredPropertiesKey, as the
  // erase-cache test relies on.
  std::shared_ptr<platform::herrik2::Persisting> persisting_;
  std::vector<std::shared_ptr<ScriptedManager>> managers_;
  // The start-up announcement and the signal that the stored configuration is known, in
  // the order they came.
  std::vector<std::string> startUp_;
};

TEST(HerrikDescriptionTest, FillsVersionsBuildAgeAndLocale) {
  struct Case {
    const char* marketing;
    const char* build;
    std::int64_t primary, secondary, update, buildNumber;
  };
  // Version parsing: "5.1" gives 5.1.0; an empty string gives 1.0.0; a non-numeric first part
  // gives 1 while later parts still parse ("x.2.3" gives 1.2.3); a fourth part is dropped. A build
  // such as "12a" gives 0, and the build feeds both productBuildNumber and internalVersion.
  const Case cases[] = {{"5.1", "1234", 5, 1, 0, 1234},
                        {"", "12a", 1, 0, 0, 0},
                        {"x.2.3", "", 1, 2, 3, 0},
                        {"7.4.2.9", "88", 7, 4, 2, 88}};
  quillet::testing::FakeIdentityProviding identity;
  identity.installationIdentifierValue =
      *platform::Uuid::fromString("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
  const auto locale = quillet::testing::FakeWebLocale({"de", "DE", "1031", "DE-AT"});
  for (const Case& c : cases) {
    Herrik::Settings settings;
    settings.marketingVersion = c.marketing;
    settings.build = c.build;
    // A fixed installation time keeps installationAge the same in every case.
    settings.installationTime = platform::Clock::WallTime(std::chrono::seconds(1514764800));
    const auto description = Herrik::initialDescription(settings, identity, locale);
    EXPECT_EQ(description.productVersionPrimary, c.primary) << c.marketing;
    EXPECT_EQ(description.productVersionSecondary, c.secondary) << c.marketing;
    EXPECT_EQ(description.productVersionUpdate, c.update) << c.marketing;
    EXPECT_EQ(description.productBuildNumber, c.buildNumber) << c.build;
    EXPECT_EQ(description.internalVersion, c.buildNumber) << c.build;
    EXPECT_EQ(description.installationAge, 17532);
    // The identifier comes out upper-cased, while the regional setting below is the locale's
    // fourth field lower-cased.
    EXPECT_EQ(description.applicationGuid, "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    EXPECT_EQ(description.platform, "OSX");
    EXPECT_EQ(description.programLanguageIsoCode, "de");
    EXPECT_EQ(description.osregionalSettings, "de-at");
  }
}

// A stored copy is posted at start but counts as no update: no telemetry event and no log line.
TEST_F(HerrikTest, AStoredCopyIsAnnouncedAtStartWithoutATelemetryEvent) {
  stored_ = downloaded();
  const auto herrik = makeHerrik();

  ASSERT_EQ(descriptions_.size(), 1u);
  EXPECT_EQ(descriptions_[0].uuid, "");
  EXPECT_EQ(descriptions_[0].korvelAccountEmail, std::nullopt);
  EXPECT_EQ(descriptions_[0].halcyraVpnName, "vpn-7");
  EXPECT_EQ(descriptions_[0].product, 77);
  ASSERT_TRUE(herrik->commonSection());
  EXPECT_TRUE(herrik->propertiesWithSection("Common", "Pemmit"));
  EXPECT_FALSE(herrik->propertiesWithSection("Common", "Number"));
  EXPECT_EQ(herrik->pemmitHerrik(), (quillet::Herrik::PemmitHerrik{11, "base", 4}));
  EXPECT_EQ(updateEvents(), 0u);
  EXPECT_TRUE(logger_->messages().empty());

  // 43200 s is the interval used when the manager reports no next download, so exactly one request
  // falls due here.
  advance(43200s);  // the start-up post armed the timer
  EXPECT_EQ(managers_[0]->downloadRequests(), 1);
}

// Telemetry waits for this signal before it sends: it comes once, after the stored
// configuration reached every reader, and also when there is none to wait for.
TEST_F(HerrikTest, TheStoredConfigurationIsKnownOnceAfterItsAnnouncement) {
  struct Case {
    const char* name;
    bool stored;
    const char* address;
    std::vector<std::string> startUp;
  };
  const Case cases[] = {
      {"stored copy", true, "https://config.example/", {"posted", "known"}},
      {"no stored copy", false, "https://config.example/", {"known"}},
      {"no manager", true, "", {"known"}},
  };
  // The observer writes "posted" into startUp_, next to "known", so each case records the order of
  // the two. The registration lasts across all cases.
  const auto registration =
      center_.addObserver(std::string(quillet::Herrik::propertiesUpdatedNotification()),
                          [this](const platform::Notification&) { startUp_.push_back("posted"); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startUp_.clear();
    if (c.stored) {
      stored_ = downloaded();
    } else {
      stored_.reset();
    }
    // With an empty address no manager is made, so `stored_` is never loaded; only "known" is
    // expected, even though a stored copy was set.
    const auto herrik = makeHerrik(c.address);
    advance(100000s);
    EXPECT_EQ(startUp_, c.startUp);
  }
}

TEST_F(HerrikTest, WithoutAStoredCopyNothingIsPostedAndNoTimerRuns) {
  const auto herrik = makeHerrik();
  EXPECT_FALSE(herrik->commonSection());
  EXPECT_FALSE(herrik->pemmitHerrik());
  // Without a stored copy nothing arms the timer, so even 100000 s brings no download request.
  advance(100000s);
  EXPECT_EQ(managers_[0]->downloadRequests(), 0);
}

TEST_F(HerrikTest, AFailedConfigurationLeavesNoManager) {
  // An empty address makes the configuration fail: the factory is never called, and eraseCache
  // still removes the stored data without making a manager.
  const auto herrik = makeHerrik("");
  EXPECT_TRUE(managers_.empty());
  EXPECT_FALSE(herrik->manager());
  defaults_->setObject(PropertyValue(PropertyValue::Data{1, 2}), Herrik::kStoredPropertiesKey);
  herrik->eraseCache();
  EXPECT_FALSE(defaults_->objectForKey(Herrik::kStoredPropertiesKey));
  EXPECT_TRUE(managers_.empty());
}

TEST_F(HerrikTest, TheTimerFollowsTheNextDownloadWithAFloorOfFiveMinutes) {
  const auto herrik = makeHerrik();
  struct Case {
    std::optional<platform::Clock::Duration> next;
    double interval;
  };
  // Worked cases: a next download 2 h away gives 7200 s; 60 s away is raised to the 300 s floor;
  // one already past (-10 s) also gives 300; none at all gives the 43200 s default.
  const Case cases[] = {{2h, 7200}, {60s, 300}, {-10s, 300}, {std::nullopt, 43200}};
  for (const Case& c : cases) {
    managers_[0]->setNextDownload(c.next ? std::optional(clock_->wallNow() + *c.next)
                                         : std::nullopt);
    EXPECT_EQ(herrik->updateInterval(), c.interval);
  }
}

TEST_F(HerrikTest, OnlyOthersUpdatesCountAndEveryUpdateRestartsTheTimer) {
  const auto herrik = makeHerrik();
  // The timer is armed for t=1000 s. At t=900 s, setAbTests re-arms it: only 100 s remain, so the
  // 300 s floor moves the request to t=1200 s. After that the next download lies in the past, so
  // each further request comes 300 s later.
  managers_[0]->setNextDownload(clock_->wallNow() + 1000s);
  // apply stands for an update from the manager itself, which alone produces the telemetry event
  // and the log line.
  managers_[0]->apply(downloaded());
  EXPECT_EQ(updateEvents(), 1u);
  EXPECT_EQ(logger_->messages().size(), 1u);

  advance(900s);
  herrik->setAbTests({{"a", "B"}});  // the client's own post: a new timer, no event
  EXPECT_EQ(updateEvents(), 1u);
  advance(200s);  // the first timer would have fired here
  EXPECT_EQ(managers_[0]->downloadRequests(), 0);
  advance(100s);  // 300 s after the client's post
  EXPECT_EQ(managers_[0]->downloadRequests(), 1);
  advance(300s);
  EXPECT_EQ(managers_[0]->downloadRequests(), 2);
}

TEST_F(HerrikTest, OverridesAreLaidOverTheDownloadedTests) {
  stored_ = downloaded({{"a", "A"}, {"b", "B"}});
  defaults_->setObject(PropertyValue(PropertyValue::Dictionary{{"b", PropertyValue("X")},
                                                               {"c", PropertyValue("Y")}}),
                       Herrik::kAbTestsOverrideKey);
  const auto herrik = makeHerrik();
  // Override entries replace downloaded ones with the same key ("b") and add new keys ("c").
  EXPECT_EQ(herrik->abTests(), (Herrik::AbTests{{"a", "A"}, {"b", "X"}, {"c", "Y"}}));

  // After an empty set only the downloaded tests are returned, yet the override entry is still in
  // defaults.
  herrik->setAbTests({});
  EXPECT_EQ(herrik->abTests(), (Herrik::AbTests{{"a", "A"}, {"b", "B"}}));
  EXPECT_TRUE(defaults_->objectForKey(Herrik::kAbTestsOverrideKey));
}

TEST_F(HerrikTest, AnOverrideWithANonTextVariantIsIgnoredWhole) {
  stored_ = downloaded({{"a", "A"}});
  // Because one value ("n") is an integer, the whole override dictionary is dropped, and even "a"
  // keeps its downloaded "A".
  defaults_->setObject(PropertyValue(PropertyValue::Dictionary{
                           {"a", PropertyValue("X")}, {"n", PropertyValue(std::int64_t{2})}}),
                       Herrik::kAbTestsOverrideKey);
  const auto herrik = makeHerrik();
  EXPECT_EQ(herrik->abTests(), (Herrik::AbTests{{"a", "A"}}));
}

TEST_F(HerrikTest, EraseCacheForgetsTheStoredCopyAndMakesANewManager) {
  const auto herrik = makeHerrik();
  // Writing through the Persisting handle puts the data in defaults, which eraseCache must then
  // remove.
  persisting_->setStoredData(PropertyValue::Data{'{', '}'});
  ASSERT_TRUE(defaults_->dataForKey(Herrik::kStoredPropertiesKey));

  herrik->eraseCache();

  EXPECT_FALSE(defaults_->objectForKey(Herrik::kStoredPropertiesKey));
  ASSERT_EQ(managers_.size(), 2u);
  // manager() returns the newly made manager, not the first.
  EXPECT_EQ(herrik->manager(), managers_[1]);
}

}  // namespace

// Answers every fetch with the same document, on the caller's queue.
class DocumentServer final : public platform::urlsession::NetworkFetching {
 public:
  // Records each URL and answers with HTTP 200 and the current document on the given queue, so the
  // answer arrives only when that queue runs; no task handle is returned.
  std::shared_ptr<platform::urlsession::FetchTask> fetch(
      const std::string& url, const std::map<std::string, std::string>& /*headers*/,
      std::shared_ptr<platform::DispatchQueue> queue, Completion completion) override {
    urls.push_back(url);
    queue->async([completion, body = document] {
      completion(platform::urlsession::HttpResponse{200, {}, body});
    });
    return nullptr;
  }
  // Its "ttl" of 7200 s becomes the refresh interval.
  std::string document =
      R"({"id":3,"name":"served","version":1,"ttl":7200,"sections":{"Common":{}}})";
  std::vector<std::string> urls;
};

// The product's manager: the client never asks it for a first download, so it must fetch
// one by itself, again after the debug window erased the cache, and then by "ttl".
TEST_F(HerrikTest, TheProductsManagerDownloadsAtStartAfterEraseCacheAndByTtl) {
  const auto server = std::make_shared<DocumentServer>();
  const auto herrik = makeProductHerrik(server);

  // The one fetch during creation stands for the start-up download; it is announced as an update
  // event and is stored.
  ASSERT_EQ(server->urls.size(), 1u);
  ASSERT_TRUE(herrik->commonSection());
  EXPECT_EQ(updateEvents(), 1u);
  EXPECT_TRUE(defaults_->dataForKey(Herrik::kStoredPropertiesKey));
  EXPECT_DOUBLE_EQ(herrik->updateInterval(), 7200);

  herrik->eraseCache();
  // The refetch after eraseCache is answered on the main queue, so the queue must be drained
  // before counting.
  main_->drain();
  EXPECT_EQ(server->urls.size(), 2u);
  EXPECT_EQ(updateEvents(), 2u);

  advance(2h);
  EXPECT_EQ(server->urls.size(), 3u);
}

// A restart with a fresh stored copy waits for what is left of its "ttl", not 12 hours.
TEST_F(HerrikTest, AStoredCopyIsRefreshedWhenItFallsDue) {
  const auto server = std::make_shared<DocumentServer>();
  const auto make = [&] { return makeProductHerrik(server); };
  // The first Herrik downloads and stores a copy in defaults_, which outlive it in the fixture;
  // reset destroys it before the restart.
  make().reset();
  ASSERT_EQ(server->urls.size(), 1u);

  advance(30min);
  const auto restarted = make();
  EXPECT_EQ(server->urls.size(), 1u);
  // The stored copy is 30 min old, so 7200 − 1800 = 5400 s of its ttl remain, and no fetch happens
  // at start.
  EXPECT_NEAR(restarted->updateInterval(), 5400, 1);
  advance(90min);
  EXPECT_EQ(server->urls.size(), 2u);
}
