/*
 * Tests HLCManagerv4 against a scripted controller client, temporary user defaults and bundle, and
 * fakes for identity, IP info and web locale. Each test builds managers through make(), which
 * writes a new bundle folder holding the controller dictionary. The test then checks what the
 * manager asks the client and how it caches, retries, logs and rewrites stored settings. The main
 * queue is driven by a virtual clock, so timed retries and cache expiries run only when a test
 * calls advance.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/frameworks/HLControllerClient/HLCManagerCachedClient.h"
#include "platform/frameworks/HLControllerClient/testing/ScriptedHLCManagerClient.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/channel/HLCManagerv4.h"
#include "quillet/testing/FakeHerrik.h"
#include "quillet/testing/FakeIdentityProviding.h"
#include "quillet/testing/FakeVpnConnectionIpInfo.h"
#include "quillet/testing/FakeWebLocale.h"

namespace quillet::channel {
namespace {

using namespace std::chrono_literals;
using platform::Error;
using platform::OptionalError;
using platform::PropertyValue;
using platform::frameworks::hlc::testing::ScriptedHLCManagerClient;

// Holds all four keys the manager needs. IncompleteBundleInformationEndsTheProcess removes one of
// them or gives one the wrong type.
PropertyValue::Dictionary controllerInfo() {
  return {{"PackageName", "com.example.agent"},
          {"ProductionURL", "https://controller.example.net"},
          {"StageURL", "https://stage.example.net"},
          {"VpnNamePrefix", "legacy-"}};
}

// Keeps the pairs in the given order, one location per fqdn and key.
std::shared_ptr<const HLCLocationList> listOf(
    std::initializer_list<std::pair<const char*, const char*>> fqdnAndKey) {
  std::vector<std::shared_ptr<const HLCLocation>> locations;
  for (const auto& [fqdn, key] : fqdnAndKey) locations.push_back(HLCLocation::create(fqdn, key));
  return std::make_shared<const HLCLocationList>(std::move(locations));
}

// A reference that names a location by fqdn alone; nullopt gives one with no fqdn at all.
HLCLocationReference byFqdn(std::optional<std::string> fqdn) {
  HLCLocationReference reference;
  reference.fqdn = std::move(fqdn);
  return reference;
}

class HLCManagerv4Test : public ::testing::Test {
 protected:
  // Each call writes a new numbered folder (bundle1, bundle2, …), so a manager made later in a
  // test never loads an earlier bundle. Both EXPECT_FALSE checks pass when the call returns an
  // empty value.
  std::shared_ptr<const platform::Bundle> bundleWith(PropertyValue::Dictionary controller) {
    const std::string path = folder_ / ("bundle" + std::to_string(++bundles_));
    EXPECT_FALSE(platform::createDirectories(path, 0755));
    EXPECT_FALSE(platform::PropertyList::writeFile(
        path + "/Info.plist", PropertyValue::Dictionary{{"Controllerv4", std::move(controller)}},
        platform::PropertyList::Format::Xml, 0644));
    return platform::Bundle::load(path);
  }

  // Every manager made in one test shares the fixture's defaults, scripted client, queue, logger
  // and notification center. The locale codes fr and CA are what the tests later expect to see as
  // the language "fr-CA".
  std::shared_ptr<HLCManagerv4> make(
      BackendEnvironment environment = BackendEnvironment::production,
      PropertyValue::Dictionary controller = controllerInfo()) {
    HLCManagerv4::Dependencies dependencies;
    dependencies.identity = identity_;
    dependencies.defaults = defaults_;
    dependencies.ipInfo = ipInfo_;
    dependencies.webLocale = std::make_shared<testing::FakeWebLocale>(
        testing::FakeWebLocale::Codes{.lng = "fr", .countryCode = "CA"});
    dependencies.environment = environment;
    dependencies.clientFactory = client_.factory();
    dependencies.bundle = bundleWith(std::move(controller));
    dependencies.mainQueue = main_;
    dependencies.logger = logger_;
    dependencies.notificationCenter = &notifications_;
    return HLCManagerv4::create(std::move(dependencies));
  }

  // Moving the clock only makes timed work due; draining the main queue is what runs it.
  void advance(platform::Clock::Duration delta) {
    clock_->advance(delta);
    main_->drain();
  }

  // Matches a whole logged line exactly, not a substring.
  bool logged(const std::string& line) const {
    const auto messages = logger_->messages();
    return std::find(messages.begin(), messages.end(), line) != messages.end();
  }

  // Declared before defaults_ because members initialise in declaration order and defaults_ uses
  // this folder's path.
  platform::testing::TemporaryDirectory folder_;
  int bundles_ = 0;
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(folder_ / "suite.plist");
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  // Depends on clock_ declared just above it, for the same reason.
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  platform::NotificationCenter notifications_;
  std::shared_ptr<testing::FakeIdentityProviding> identity_ =
      std::make_shared<testing::FakeIdentityProviding>();
  std::shared_ptr<testing::FakeVpnConnectionIpInfo> ipInfo_ =
      std::make_shared<testing::FakeVpnConnectionIpInfo>();
  ScriptedHLCManagerClient client_;
};

TEST_F(HLCManagerv4Test, ControllerIsChosenByEnvironmentAndMadeForThisMachine) {
  EXPECT_EQ(make(BackendEnvironment::production)->controllerAddress(),
            "https://controller.example.net");
  // The test environment below uses the stage address as well.
  EXPECT_EQ(make(BackendEnvironment::stage)->controllerAddress(), "https://stage.example.net");
  const auto manager = make(BackendEnvironment::test);
  EXPECT_EQ(manager->controllerAddress(), "https://stage.example.net");
  EXPECT_EQ(manager->language(), "fr-CA");
  // 86400 seconds is one day, the lifetime when no remote property overrides it.
  EXPECT_EQ(manager->locationListTTL(), 86400);
  // madeWith records the arguments of each client the factory built; back() is the one built by
  // the last make().
  const auto made = client_.madeWith().back();
  EXPECT_EQ(made.packageName, "com.example.agent");
  EXPECT_EQ(made.hardwareIdentifier, identity_->hardwareIdentifierValue.uuidString());
}

TEST_F(HLCManagerv4Test, IncompleteBundleInformationEndsTheProcess) {
  auto withoutPrefix = controllerInfo();
  withoutPrefix.erase("VpnNamePrefix");
  auto numericStage = controllerInfo();
  numericStage["StageURL"] = 7;
  // Each broken dictionary gets its own death check, so both must end the process with the same
  // message.
  for (const auto& controller : {withoutPrefix, numericStage}) {
    EXPECT_DEATH(make(BackendEnvironment::production, controller),
                 "Could not load controllerv4 bundle info");
  }
}

TEST_F(HLCManagerv4Test, CountryChangeDropsOptimalAndRecommendedLocationsOnce) {
  const auto manager = make();
  int invalidations = 0;
  manager->setOnRecommendedLocationsInvalidation([&] { ++invalidations; });
  client_.optimalLocationsAnswer.answerWith(std::make_shared<const HLCOptimalLocationsList>(),
                                            std::nullopt);
  client_.recommendedLocationsAnswer.answerWith(std::make_shared<const HLCLocationReferenceList>(),
                                                std::nullopt);
  const auto askBoth = [&] {
    manager->optimalLocationsWithCriteriaMode(1, false, std::nullopt, std::nullopt, {});
    manager->recommendedLocationsWithCompletion({});
  };

  // The first country recorded counts as no change, so invalidations stays 0 here.
  ipInfo_->realAddressInfo().setValue(IPAddressInfo{.address = "192.0.2.1", .countryId = "CH"});
  askBoth();
  ipInfo_->realAddressInfo().setValue(IPAddressInfo{.address = "192.0.2.2", .countryId = "CH"});
  askBoth();
  // The second askBoth with the same country is answered from the caches, so each client call is
  // counted once.
  EXPECT_EQ(client_.optimalLocationsAnswer.callCount(), 1u);
  EXPECT_EQ(client_.recommendedLocationsAnswer.callCount(), 1u);
  EXPECT_EQ(invalidations, 0);

  ipInfo_->realAddressInfo().setValue(IPAddressInfo{.address = "192.0.2.3", .countryId = "AT"});
  // Switching from CH to AT logs the change, fires the invalidation callback once and empties both
  // caches. The next askBoth therefore reaches the client again, giving counts of 2.
  EXPECT_TRUE(logged("Country changed from CH to AT, invalidating optimal locations cache"));
  EXPECT_EQ(invalidations, 1);
  askBoth();
  EXPECT_EQ(client_.optimalLocationsAnswer.callCount(), 2u);
  EXPECT_EQ(client_.recommendedLocationsAnswer.callCount(), 2u);

  // An address without a country leaves the recorded one.
  ipInfo_->realAddressInfo().setValue(IPAddressInfo{.address = "192.0.2.4"});
  ipInfo_->realAddressInfo().setValue(std::nullopt);
  // An address without a country, then no address, then the same AT again: none of these counts as
  // a change.
  ipInfo_->realAddressInfo().setValue(IPAddressInfo{.address = "192.0.2.5", .countryId = "AT"});
  EXPECT_EQ(invalidations, 1);
}

TEST_F(HLCManagerv4Test, RemoteLocationListLifetimeReplacesTheCachedManagerOnlyWhenItChanges) {
  const auto manager = make();
  const auto herrik = std::make_shared<testing::FakeHerrik>();
  manager->setHerrik(herrik);
  const auto setTtl = [&](PropertyValue ttl) {
    herrik->setProperties(PropertyValue::Dictionary{
        {"Common", PropertyValue::Dictionary{
                       {"ControllerV4", PropertyValue::Dictionary{{"locationListTTL", ttl}}}}}});
    notifications_.post(std::string(Herrik::propertiesUpdatedNotification()));
  };
  const auto first = manager->cachedClient();
  // 86400.0 as a double equals the current lifetime, so the cached client is kept.
  setTtl(86400.0);
  EXPECT_EQ(manager->cachedClient(), first);
  // An integer 3600 is a new lifetime and replaces the cached client.
  setTtl(std::int64_t{3600});
  const auto second = manager->cachedClient();
  EXPECT_NE(second, first);
  EXPECT_EQ(manager->locationListTTL(), 3600);
  setTtl(3600.0);
  // 3600.0 equals the current value, and the string "60" is not taken as a number; neither
  // replaces the client.
  setTtl("60");
  EXPECT_EQ(manager->cachedClient(), second);

  // The new manager answers location lists for the new lifetime and reports to the wrapper.
  int updates = 0;
  manager->setOnLocationListUpdate([&](auto) { ++updates; });
  client_.locationListAnswer.answerWith(listOf({{"a.example.net", "a"}}), std::nullopt);
  manager->locationListWithCompletion({});
  // With a 3600 s lifetime, the list fetched at time 0 is still served at 3599 s. At 3600 s it has
  // expired and the next request reaches the client.
  advance(3599s);
  manager->locationListWithCompletion({});
  EXPECT_EQ(client_.locationListAnswer.callCount(), 1u);
  advance(1s);
  manager->locationListWithCompletion({});
  EXPECT_EQ(client_.locationListAnswer.callCount(), 2u);
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(client_.lastLanguage(), "fr-CA");
}

TEST_F(HLCManagerv4Test, RealAddressIsWaitedForOnceThenAskedFor) {
  const auto manager = make();
  client_.optimalLocationsAnswer.answerWith(std::make_shared<const HLCOptimalLocationsList>(),
                                            std::nullopt);
  ipInfo_->realAddressInfo().setValue(IPAddressInfo{.address = "198.51.100.1"});
  // A known real address is passed straight into the request.
  manager->optimalLocationsWithCriteriaMode(1, false, std::nullopt, std::nullopt, {});
  EXPECT_EQ(client_.lastOptimalRequest()->realAddress, "198.51.100.1");

  ipInfo_->realAddressInfo().setValue(std::nullopt);
  manager->optimalLocationsWithCriteriaMode(2, false, std::nullopt, std::nullopt, {});
  // Without an address the manager waits 1000 ms before asking the IP info to refresh: at 999 ms
  // no refresh is pending, and at 1000 ms exactly one is.
  advance(999ms);
  EXPECT_EQ(client_.optimalLocationsAnswer.callCount(), 1u);
  advance(1ms);
  ASSERT_EQ(ipInfo_->refreshAnswer.pendingCount(), 1u);
  ipInfo_->realAddressInfo().setValue(IPAddressInfo{.address = "198.51.100.2"});
  ipInfo_->refreshAnswer.completeNext(std::nullopt);
  // The request sent after the refresh completes carries the address set just before completion.
  EXPECT_EQ(client_.lastOptimalRequest()->realAddress, "198.51.100.2");
}

TEST_F(HLCManagerv4Test, UserSettingsNameLocationsByKeyAfterTheRewrite) {
  const auto list = listOf({{"de.fra.example.net", "de-fra"}, {"us.nyc.example.net", "us\"nyc"}});
  struct Case {
    const char* key;
    std::string before;
    std::string after;
  };
  // Old identifiers are the fqdn with dots turned into underscores, so "de.fra.example.net" is
  // stored as "de_fra_example_net". A matched entry is rewritten to just the location's key,
  // dropping its other fields. Unmatched identifiers, invalid JSON and values of the wrong shape
  // are left as they are. A favorite entry without an id is removed, while a recent list holding a
  // non-object element stays unchanged as a whole.
  const std::vector<Case> cases = {
      {"PreferredLocation", R"({"id":"de_fra_example_net","name":"Frankfurt"})",
       R"({"id":"de-fra"})"},
      {"PreferredLocation", R"({"id":"nowhere_example_net"})", R"({"id":"nowhere_example_net"})"},
      // A key with a quote stays one JSON text.
      {"PreferredLocation", R"({"id":"us_nyc_example_net"})", R"({"id":"us\"nyc"})"},
      {"PreferredLocation", "{not json", "{not json"},
      {"PreferredLocation", R"(["de_fra_example_net"])", R"(["de_fra_example_net"])"},
      {"FavoriteLocationList", R"([{"id":"de_fra_example_net"},{"name":"x"},{"id":"x\\y"}])",
       R"([{"id":"de-fra"},{"id":"x\\y"}])"},
      {"RecentLocationList", "[]", "[]"},
      {"RecentLocationList", R"([{"id":"de_fra_example_net"},3])",
       R"([{"id":"de_fra_example_net"},3])"},
  };
  for (const Case& entry : cases) {
    defaults_->setObject(PropertyValue::Dictionary{{entry.key, entry.before}, {"Other", 1}},
                         "jsUserSettings");
    // A new manager each time, because the rewrite runs on data the test has just put into the
    // shared defaults.
    make()->rewriteUserSettings(*list);
    const auto settings = defaults_->dictionaryForKey("jsUserSettings");
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings->at(entry.key).asString(), entry.after) << entry.before;
    // Keys other than the location settings survive the rewrite untouched.
    EXPECT_EQ(settings->at("Other").asInteger(), 1);
  }
}

TEST_F(HLCManagerv4Test, EarlierVersionsVpnNameStartsTheRewrite) {
  defaults_->setObject(
      PropertyValue::Dictionary{{"PreferredLocation", R"({"id":"a_example_net"})"}},
      "jsUserSettings");
  defaults_->setObject("other-name", "vpnName");
  // "other-name" lacks the bundle's "legacy-" prefix, so no location list is fetched.
  make();
  EXPECT_EQ(client_.locationListAnswer.callCount(), 0u);

  defaults_->setObject("legacy-42", "vpnName");
  const auto manager = make();
  ASSERT_EQ(client_.locationListAnswer.pendingCount(), 1u);
  // The rewrite waits for the fetched list; only after completion is "a_example_net" replaced by
  // the key "a-key".
  client_.locationListAnswer.completeNext(listOf({{"a.example.net", "a-key"}}), std::nullopt);
  EXPECT_EQ(*defaults_->dictionaryForKey("jsUserSettings")->at("PreferredLocation").asString(),
            R"({"id":"a-key"})");

  // Once the controller client keeps a VPN name of its own, nothing is rewritten.
  defaults_->setObject("vpn", HLCManagerv4::CachedClient::kVpnNameKey);
  make();
  EXPECT_EQ(client_.locationListAnswer.callCount(), 1u);
}

TEST_F(HLCManagerv4Test, AuthorizationIsAskedAgainWhileTheRetriesAndTheWindowLast) {
  const auto manager = make();
  std::vector<OptionalError> answers;
  const auto completion = [&](HLCAuthorizationResult, std::uint32_t, const OptionalError& error) {
    answers.push_back(error);
  };
  const Error busy{"HLC", 1, "busy"};

  // Two retries allowed. Each failure with code 1 is retried 1000 ms after it arrives: at 999 ms
  // the count has not grown, and after 1 ms more it has. Elapsed time is 2 × (3 s + 1 s) = 8 s
  // before the third answer.
  manager->authorizationResultWithSessionId("s1", 2, clock_->wallNow(), completion);
  for (int attempt = 0; attempt < 2; ++attempt) {
    advance(3s);
    ASSERT_TRUE(client_.authorizationResultAnswer.completeNext(HLCAuthorizationResult{5}, 0, busy));
    advance(999ms);
    EXPECT_EQ(client_.authorizationResultAnswer.callCount(), attempt + 1u);
    advance(1ms);
    EXPECT_EQ(client_.authorizationResultAnswer.callCount(), attempt + 2u);
  }
  EXPECT_TRUE(answers.empty());
  // The third failure has no retries left, so it reaches the completion and is logged with the
  // session name.
  ASSERT_TRUE(client_.authorizationResultAnswer.completeNext(HLCAuthorizationResult{5}, 0, busy));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]->code, 1);
  EXPECT_TRUE(logged("Failed to get authorization result for the session s1: busy"));
  // All three requests, the first and both retries, were made for the same session "s1".
  EXPECT_EQ(client_.authorizationSessions(),
            (std::vector<std::optional<std::string>>(3, std::string("s1"))));
}

TEST_F(HLCManagerv4Test, AuthorizationFailuresThatAreNotRetriedArePassedOn) {
  const auto manager = make();
  int answers = 0;
  const auto completion = [&](HLCAuthorizationResult, std::uint32_t, const OptionalError& error) {
    EXPECT_TRUE(error);
    ++answers;
  };
  // No retries left; another code; an answer at the end of the window.
  client_.authorizationResultAnswer.answerWith(HLCAuthorizationResult{5}, 0, Error{"HLC", 1, "a"});
  // Zero retries: the code 1 failure is passed on at once.
  manager->authorizationResultWithSessionId("s", 0, clock_->wallNow(), completion);
  client_.authorizationResultAnswer.answerWith(HLCAuthorizationResult{5}, 0, Error{"HLC", 2, "b"});
  // Code 2 is not retried even with 3 retries left. A missing session is logged with an empty
  // name, hence "session : b".
  manager->authorizationResultWithSessionId(std::nullopt, 3, clock_->wallNow(), completion);
  client_.authorizationResultAnswer.hold();
  manager->authorizationResultWithSessionId("late", 3, clock_->wallNow(), completion);
  // An answer arriving 10 s after the start time is past the window, so code 1 is passed on
  // without a retry. The further 5 s shows no late retry: the call count stays at 3.
  advance(10s);
  client_.authorizationResultAnswer.completeNext(HLCAuthorizationResult{5}, 0,
                                                 Error{"HLC", 1, "c"});
  advance(5s);
  EXPECT_EQ(answers, 3);
  EXPECT_EQ(client_.authorizationResultAnswer.callCount(), 3u);
  EXPECT_TRUE(logged("Failed to get authorization result for the session : b"));
  EXPECT_TRUE(logged("Failed to get authorization result for the session late: c"));

  // The plain form neither retries nor logs.
  const auto lines = logger_->messages().size();
  client_.authorizationResultAnswer.answerWith(HLCAuthorizationResult{5}, 0, Error{"HLC", 1, "d"});
  // Without retries or start time the failure goes straight to the completion and adds no log
  // line.
  manager->authorizationResultWithSessionId("p", completion);
  advance(2s);
  EXPECT_EQ(answers, 4);
  EXPECT_EQ(logger_->messages().size(), lines);
}

TEST_F(HLCManagerv4Test, HostNamesAndSpeedTestDictionariesFollowTheReferences) {
  const auto manager = make();
  ipInfo_->realAddressInfo().setValue(IPAddressInfo{.address = "198.51.100.1"});
  auto optimal = std::make_shared<HLCOptimalLocationsList>();
  // The best fqdn is the first reference that has one, so the leading reference without an fqdn is
  // skipped.
  optimal->references = {byFqdn(std::nullopt), byFqdn("b.example.net"), byFqdn("c.example.net")};
  client_.optimalLocationsAnswer.answerWith(optimal, std::nullopt);
  std::optional<std::string> best;
  manager->optimalLocationFqdnWithCriteriaMode(
      1, false, std::nullopt, std::nullopt,
      [&](const std::optional<std::string>& fqdn, const OptionalError&) { best = fqdn; });
  EXPECT_EQ(best, "b.example.net");

  const Error failed{"HLC", 9, "down"};
  client_.optimalLocationsAnswer.answerWith(std::make_shared<HLCOptimalLocationsList>(), failed);
  // Without invalidation, the list cached from the first call would be served and the client's
  // failure never seen.
  manager->optimalLocationsInvalidateCache();
  OptionalError error;
  manager->optimalLocationFqdnWithCriteriaMode(
      1, false, std::nullopt, std::nullopt,
      [&](const std::optional<std::string>& fqdn, const OptionalError& received) {
        best = fqdn;
        error = received;
      });
  // A failed request gives no fqdn, and the client's error is passed through unchanged.
  EXPECT_EQ(best, std::nullopt);
  EXPECT_EQ(error, failed);

  auto speedTest = std::make_shared<HLCLocationReferenceList>();
  for (const char* fqdn :
       {"a.example.net", "x.example.net", "c.example.net", "y.example.net", "z.example.net"}) {
    speedTest->references.push_back(byFqdn(fqdn));
  }
  client_.speedTestLocationsAnswer.answerWith(speedTest, std::nullopt);
  client_.locationListAnswer.answerWith(listOf({{"c.example.net", "c"}, {"a.example.net", "a"}}),
                                        std::nullopt);
  std::optional<PropertyValue::Array> dictionaries;
  manager->speedTestLocationsArray(
      [&](const std::optional<PropertyValue::Array>& array, const OptionalError& received) {
        dictionaries = array;
        error = received;
      });
  ASSERT_TRUE(dictionaries);
  // Only the speed-test references found in the location list become dictionaries. Of a, x, c, y
  // and z, only a and c remain, in reference order rather than list order.
  ASSERT_EQ(dictionaries->size(), 2u);
  EXPECT_EQ(*dictionaries->at(0).asDictionary()->at("key").asString(), "a");
  EXPECT_EQ(*dictionaries->at(1).asDictionary()->at("key").asString(), "c");
  EXPECT_FALSE(error);

  // Clears the cached list so the failing answer is actually requested.
  manager->locationListInvalidateCache();
  client_.locationListAnswer.answerWith(nullptr, failed);
  manager->speedTestLocationsArray(
      [&](const std::optional<PropertyValue::Array>& array, const OptionalError& received) {
        dictionaries = array;
        error = received;
      });
  EXPECT_FALSE(dictionaries);
  // A failed location list gives no array and the list's error.
  EXPECT_EQ(error, failed);
}

TEST_F(HLCManagerv4Test, CredentialsAreAskedInTheFirstCertificateFormat) {
  const auto manager = make();
  EXPECT_EQ(manager->persistedVpnName(), std::nullopt);
  client_.credentialsAnswer.answerWith(std::make_shared<const HLCCredentials>(), "vpn-1",
                                       std::nullopt);
  manager->credentialsWithAuthenticationMethod(1, "h.example.net", {});
  // Credentials are requested with certificate format 1 for the given fqdn.
  EXPECT_EQ(client_.lastCredentialsRequest()->certificateFormat, 1);
  EXPECT_EQ(client_.lastCredentialsRequest()->locationFqdn, "h.example.net");
  // The VPN name from the credentials answer is kept and reported afterwards.
  EXPECT_EQ(manager->persistedVpnName(), "vpn-1");
}

}  // namespace
}  // namespace quillet::channel
