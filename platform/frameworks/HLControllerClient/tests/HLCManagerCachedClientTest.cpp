/*
 * Drives the cached manager over the scripted client, with fakes for its configuration,
 * persistence and delegate and a virtual clock, so cache lifetimes are checked by advancing time
 * rather than waiting. The tests cover the location-list lifetime and invalidation, and that
 * failed lists are not cached while the delegate hears only of changes. They also check that an
 * answer arriving after an invalidation is not cached, how optimal-location entries are keyed and
 * refreshed, and how the VPN name from credentials is persisted.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "platform/frameworks/HLControllerClient/HLCManagerCachedClient.h"
#include "platform/frameworks/HLControllerClient/testing/ScriptedHLCManagerClient.h"
#include "platform/runtime/VirtualClock.h"

namespace platform::frameworks::hlc {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedHLCManagerClient;

class Configuration final : public HLCManagerCachedClientConfiguration {
 public:
  // Completes at once with the current address; ttl is read on each call, so a test can change it
  // partway through.
  void realAddress(AddressCompletion completion) const override { completion(address); }
  double locationListTTL() const override { return ttl; }
  std::string language() const override { return "de-CH"; }

  std::optional<std::string> address = "198.51.100.7";
  double ttl = 60;
};

class MemoryPersisting final : public HLCPersisting {
 public:
  std::optional<std::string> persistedString(const std::string& key) const override {
    const auto found = values.find(key);
    return found == values.end() ? std::nullopt : std::optional(found->second);
  }
  OptionalError persistString(const std::optional<std::string>& value,
                              const std::string& key) override {
    // A refused value is not stored, and any earlier value under the key stays as it was.
    if (refused && value == *refused) return Error{"Test", 1, "refused"};
    if (value) {
      values[key] = *value;
    } else {
      values.erase(key);
    }
    return std::nullopt;
  }
  std::map<std::string, std::string> values;
  std::optional<std::string> refused;
};

class Delegate final : public HLCManagerCachedClientDelegate {
 public:
  void locationListDidUpdateWithLocationList(std::shared_ptr<const HLCLocationList>) override {
    ++updates;
  }
  int updates = 0;
};

std::shared_ptr<const HLCLocationList> listOf(std::initializer_list<const char*> fqdns) {
  std::vector<std::shared_ptr<const HLCLocation>> locations;
  // Each name is passed as both arguments to HLCLocation::create.
  for (const char* fqdn : fqdns) locations.push_back(HLCLocation::create(fqdn, fqdn));
  return std::make_shared<const HLCLocationList>(std::move(locations));
}

class HLCManagerCachedClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<HLCManagerCachedClient> make() {
    // The factory's pointer does not own client_; the fixture keeps client_ alive for the whole
    // test.
    return HLCManagerCachedClient::create(client_.factory()({}), configuration_, delegate_,
                                          persisting_, nullptr, clock_);
  }
  // How many answers reached the caller.
  int askLocationList(HLCManagerCachedClient& cached) {
    // Counts only answers delivered before the call returns, so a held answer gives 0.
    int answers = 0;
    cached.locationList([&](auto, const OptionalError&) { ++answers; });
    return answers;
  }

  ScriptedHLCManagerClient client_;
  std::shared_ptr<Configuration> configuration_ = std::make_shared<Configuration>();
  std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
  std::shared_ptr<MemoryPersisting> persisting_ = std::make_shared<MemoryPersisting>();
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
};

TEST_F(HLCManagerCachedClientTest, LocationListIsAnsweredFromTheCacheForItsLifetime) {
  const auto cached = make();
  client_.locationListAnswer.answerWith(listOf({"a.example.net"}), std::nullopt);
  EXPECT_EQ(askLocationList(*cached), 1);
  EXPECT_EQ(client_.lastLanguage(), "de-CH");
  EXPECT_EQ(client_.locationListAnswer.callCount(), 1u);

  // Strictly within the lifetime the cache answers; at its end the controller does.
  clock_->advance(59s);
  EXPECT_EQ(askLocationList(*cached), 1);
  EXPECT_EQ(client_.locationListAnswer.callCount(), 1u);
  // Now 60 s have passed in total, which equals the lifetime, so the entry is stale and the
  // controller is asked again.
  clock_->advance(1s);
  EXPECT_EQ(askLocationList(*cached), 1);
  EXPECT_EQ(client_.locationListAnswer.callCount(), 2u);

  // A new lifetime is read at every request; an invalidation empties the cache.
  configuration_->ttl = 0;
  // With a zero lifetime, every request goes out to the controller.
  askLocationList(*cached);
  EXPECT_EQ(client_.locationListAnswer.callCount(), 3u);
  configuration_->ttl = 3600;
  // The entry fetched just before is 0 s old under a 3600 s lifetime, so the cache answers.
  askLocationList(*cached);
  EXPECT_EQ(client_.locationListAnswer.callCount(), 3u);
  cached->locationListInvalidateCache();
  askLocationList(*cached);
  EXPECT_EQ(client_.locationListAnswer.callCount(), 4u);
}

TEST_F(HLCManagerCachedClientTest, FailedListIsNotCachedAndDelegateHearsOnlyOfChanges) {
  const auto cached = make();
  client_.locationListAnswer.answerWith(nullptr, Error{kErrorDomain, 5, "down"});
  // An error answer leaves nothing cached, so the second request goes out again and the delegate
  // is not told.
  askLocationList(*cached);
  askLocationList(*cached);
  EXPECT_EQ(client_.locationListAnswer.callCount(), 2u);
  EXPECT_EQ(delegate_->updates, 0);

  client_.locationListAnswer.answerWith(listOf({"a.example.net"}), std::nullopt);
  askLocationList(*cached);
  EXPECT_EQ(delegate_->updates, 1);
  cached->locationListInvalidateCache();
  // The scripted answer hands back the same list object, so the refetch after the invalidation is
  // no change and the delegate stays at 1.
  askLocationList(*cached);
  EXPECT_EQ(delegate_->updates, 1);
  client_.locationListAnswer.answerWith(listOf({"a.example.net", "b.example.net"}), std::nullopt);
  cached->locationListInvalidateCache();
  // A list with a second location is a change, so the delegate hears of it.
  askLocationList(*cached);
  EXPECT_EQ(delegate_->updates, 2);
}

TEST_F(HLCManagerCachedClientTest, AnswerThatCrossesAnInvalidationIsNotCached) {
  const auto cached = make();
  int answers = 0;
  // No answer is scripted yet, so this request waits in the queue until completeNext releases it.
  cached->optimalLocations(1, false, std::nullopt, std::nullopt,
                           [&](auto, const OptionalError&) { ++answers; });
  // The cached call takes no address; it comes from the configuration.
  EXPECT_EQ(client_.lastOptimalRequest()->realAddress, "198.51.100.7");
  cached->optimalLocationsInvalidateCache();
  ASSERT_TRUE(client_.optimalLocationsAnswer.completeNext(
      std::make_shared<const HLCOptimalLocationsList>(), std::nullopt));
  // The caller still gets the answer that crossed the invalidation.
  EXPECT_EQ(answers, 1);

  client_.optimalLocationsAnswer.answerWith(std::make_shared<const HLCOptimalLocationsList>(),
                                            std::nullopt);
  cached->optimalLocations(1, false, std::nullopt, std::nullopt, {});
  cached->optimalLocations(1, false, std::nullopt, std::nullopt, {});
  // The first of these calls goes out because the crossing answer was not kept; the second is
  // answered from the cache.
  EXPECT_EQ(client_.optimalLocationsAnswer.callCount(), 2u);
  // Other criteria are another cache entry; a refresh asks again for each.
  cached->optimalLocations(1, true, "CH", std::nullopt, {});
  EXPECT_EQ(client_.optimalLocationsAnswer.callCount(), 3u);
  cached->optimalLocationsRefreshCache();
  // The refresh asks again for both cached sets of criteria, one request each, taking the count
  // from 3 to 5.
  EXPECT_EQ(client_.optimalLocationsAnswer.callCount(), 5u);
  cached->optimalLocations(1, true, "CH", std::nullopt, {});
  // The refreshed entry answers without a new request.
  EXPECT_EQ(client_.optimalLocationsAnswer.callCount(), 5u);
}

TEST_F(HLCManagerCachedClientTest, VpnNameOfCredentialsIsPersisted) {
  const auto cached = make();
  EXPECT_EQ(cached->persistedVpnName(), std::nullopt);
  // The failed answer carries a name, but nothing is persisted.
  client_.credentialsAnswer.answerWith(nullptr, "ignored", Error{kErrorDomain, 1, "no"});
  cached->credentials(1, 1, std::nullopt, {});
  EXPECT_EQ(cached->persistedVpnName(), std::nullopt);

  client_.credentialsAnswer.answerWith(std::make_shared<const HLCCredentials>(), "vpn-7",
                                       std::nullopt);
  std::shared_ptr<const HLCCredentials> received;
  cached->credentials(1, 1, "x.example.net",
                      [&](auto credentials, const OptionalError&) { received = credentials; });
  // The caller's completion gets only the credentials and the error; the name goes to persistence.
  EXPECT_NE(received, nullptr);
  // The location fqdn is passed unchanged to the uncached request.
  EXPECT_EQ(client_.lastCredentialsRequest()->locationFqdn, "x.example.net");
  EXPECT_EQ(cached->persistedVpnName(), "vpn-7");
  // A later manager over the same persistence knows it at once.
  EXPECT_EQ(make()->persistedVpnName(), "vpn-7");

  // A name the persistence refuses leaves the kept one, and the answer goes through.
  persisting_->refused = "vpn-8";
  client_.credentialsAnswer.answerWith(std::make_shared<const HLCCredentials>(), "vpn-8",
                                       std::nullopt);
  received = nullptr;
  cached->credentials(1, 1, std::nullopt,
                      [&](auto credentials, const OptionalError&) { received = credentials; });
  EXPECT_NE(received, nullptr);
  EXPECT_EQ(cached->persistedVpnName(), "vpn-7");
}

}  // namespace
}  // namespace platform::frameworks::hlc
