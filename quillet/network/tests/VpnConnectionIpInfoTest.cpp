/*
 * Drives VpnConnectionIpInfo against scripted IP-lookup and session-director clients, a fake Wi-Fi
 * tracker and two driven dispatch queues that share one virtual clock. Retry delays and watchdog
 * timeouts are therefore stepped by hand instead of waited for. Each test queues work through
 * request, connect or onDisconnect and answers the scripted clients one reply at a time. It then
 * pumps both queues until idle and checks the stored addresses, the callbacks and the logged
 * errors. The network display names start as {"Home"}, and later requests are compared against
 * that set.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/IPInfo/testing/ScriptedIPInfoClient.h"
#include "platform/frameworks/SessionDirector/testing/ScriptedSessionDirectorClient.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/VirtualClock.h"
#include "quillet/network/VpnConnectionIpInfo.h"
#include "quillet/testing/FakeWiFiTracker.h"

using namespace std::chrono_literals;

namespace {

using platform::Error;
using platform::PropertyValue;
using platform::ipinfo::IPInfoClient;
using platform::sessiondirector::SessionDirectorClient;
using quillet::IPAddressInfo;
using quillet::SessionDetails;
using quillet::network::VpnConnectionIpInfo;
using Dictionary = PropertyValue::Dictionary;
using Answer = std::optional<Dictionary>;

// Three records: one fully located, one with only an address (its entry gets empty country and
// city dictionaries), and one used as the address seen after connecting.
const IPAddressInfo kHome{"198.51.100.4", "Berlin", "DE", "Germany", 52.52, 13.4};
const IPAddressInfo kCafe{"198.51.100.77"};
const IPAddressInfo kVpn{"203.0.113.9", "Stockholm", "SE", "Sweden", 59.33, 18.06};

// Errors in the director's domain. Their code decides whether connect asks the director again: the
// retry test uses timeouts and service-unavailable.
Error directorError(long code) {
  return Error{.domain = SessionDirectorClient::kErrorDomain,
               .code = code,
               .description = "director said no"};
}
const Error kIpInfoError{
    .domain = IPInfoClient::kErrorDomain, .code = 7, .description = "lookup failed"};

// The expected reply of a request: the current address entry under "current" and the original
// under "original". Both are built by addressEntry itself, so these checks test the pairing, not
// the entry format.
Dictionary addresses(const IPAddressInfo& current, const IPAddressInfo& original) {
  return {{"current", VpnConnectionIpInfo::addressEntry(current)},
          {"original", VpnConnectionIpInfo::addressEntry(original)}};
}

class VpnConnectionIpInfoTest : public ::testing::Test {
 protected:
  // The logger is swapped before any work runs, because errors() reads only this fixture's
  // recorder and compares whole lists.
  void SetUp() override {
    previousLogger_ = platform::Logger::global();
    platform::Logger::setGlobal(logger_);
    tracker_->networkDisplayNames().setValue({"Home"});
  }
  void TearDown() override { platform::Logger::setGlobal(previousLogger_); }

  // Runs the requests and the main queue until neither has anything ready.
  void pump() {
    // Adds the two drain counts rather than using ||, so both queues drain on every pass. Work
    // that one queue posts to the other is picked up, and the loop ends only after a pass in which
    // neither ran anything.
    while (operations_->drain() + main_->drain() > 0) {
    }
  }
  // Moving the virtual clock makes due timers ready, and pumping then runs them, for example a
  // retry scheduled one second out.
  void advance(platform::Clock::Duration delta) {
    clock_->advance(delta);
    pump();
  }
  // A request whose answer lands in the returned slot.
  std::shared_ptr<std::optional<Answer>> request() {
    // The outer optional stays empty until the callback runs. A test can therefore tell "not
    // answered yet" (empty) from "answered with nothing" (holding nullopt).
    auto slot = std::make_shared<std::optional<Answer>>();
    ipInfo_->dictionary([slot](const Answer& answer) { *slot = answer; });
    pump();
    return slot;
  }
  // Learns the real address while disconnected: public and real are then `info`.
  void discoverWhileDisconnected(const IPAddressInfo& info) {
    // This first request must start a lookup. Answering it while no connection is up stores the
    // record as both the public and the real address.
    const auto answered = request();
    ASSERT_TRUE(ipInfoClient_->answerMyIPInfo(info));
    pump();
    ASSERT_TRUE(*answered);
  }
  // Record of the onConnect callback: done turns true once it runs, and each address stays nullopt
  // when the connect could not determine it.
  struct Connected {
    bool done = false;
    std::optional<std::string> publicIp;
    std::optional<std::string> realIp;
  };
  std::shared_ptr<Connected> connect() {
    auto connected = std::make_shared<Connected>();
    ipInfo_->onConnect([connected](const auto& publicIp, const auto& realIp) {
      *connected = {true, publicIp, realIp};
    });
    pump();
    return connected;
  }
  std::vector<std::string> errors() const { return logger_->messages(); }

  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  // Both queues are driven, so nothing on them runs until pump drains them. Both read the same
  // virtual clock.
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::shared_ptr<platform::DispatchQueue> operations_ =
      platform::DispatchQueue::createDriven(VpnConnectionIpInfo::kQueueName, clock_);
  std::shared_ptr<platform::ipinfo::testing::ScriptedIPInfoClient> ipInfoClient_ =
      std::make_shared<platform::ipinfo::testing::ScriptedIPInfoClient>();
  std::shared_ptr<platform::sessiondirector::testing::ScriptedSessionDirectorClient> director_ =
      std::make_shared<platform::sessiondirector::testing::ScriptedSessionDirectorClient>();
  std::shared_ptr<quillet::testing::FakeWiFiTracker> tracker_ =
      std::make_shared<quillet::testing::FakeWiFiTracker>();
  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  std::shared_ptr<platform::Logger> previousLogger_;
  // Declared last, so every collaborator above is already constructed when create runs; members
  // initialize in declaration order.
  std::shared_ptr<VpnConnectionIpInfo> ipInfo_ =
      VpnConnectionIpInfo::create(ipInfoClient_, director_, tracker_, main_, operations_);
};

// A full record maps to nested country and city dictionaries plus lat and long. A record with only
// an address still gets both dictionaries, empty, and no coordinate keys.
TEST_F(VpnConnectionIpInfoTest, AddressEntriesCarryWhatIsKnown) {
  EXPECT_EQ(VpnConnectionIpInfo::addressEntry(kHome),
            (Dictionary{{"ip", "198.51.100.4"},
                        {"country", Dictionary{{"id", "DE"}, {"name", "Germany"}}},
                        {"city", Dictionary{{"name", "Berlin"}}},
                        {"lat", 52.52},
                        {"long", 13.4}}));
  EXPECT_EQ(
      VpnConnectionIpInfo::addressEntry(kCafe),
      (Dictionary{{"ip", "198.51.100.77"}, {"country", Dictionary{}}, {"city", Dictionary{}}}));
}

TEST_F(VpnConnectionIpInfoTest, FetchesAgainOnlyWhenTheNetworksChanged) {
  // The second request arrives while the first lookup is in flight, yet only one lookup is
  // pending. The second request waits instead of fetching.
  const auto first = request();
  const auto waiting = request();
  EXPECT_EQ(ipInfoClient_->pendingMyIPInfo(), 1u);
  ASSERT_TRUE(ipInfoClient_->answerMyIPInfo(kHome));
  pump();
  EXPECT_EQ(*first, Answer(addresses(kHome, kHome)));
  // The waiting request ran after the results were stored: answered without a fetch.
  EXPECT_EQ(*waiting, Answer(addresses(kHome, kHome)));
  EXPECT_EQ(ipInfoClient_->pendingMyIPInfo(), 0u);
  EXPECT_EQ(ipInfo_->publicIpAddress(), kHome.address);
  EXPECT_EQ(ipInfo_->realIpAddress(), kHome.address);
  EXPECT_EQ(ipInfo_->city(), "Berlin");

  // One name in common is enough; none in common fetches again.
  tracker_->networkDisplayNames().setValue({"Home", "Ethernet"});
  EXPECT_TRUE(*request());
  tracker_->networkDisplayNames().setValue({"Cafe"});
  const auto moved = request();
  EXPECT_FALSE(*moved);
  ASSERT_TRUE(ipInfoClient_->answerMyIPInfo(kCafe));
  pump();
  EXPECT_EQ(*moved, Answer(addresses(kCafe, kCafe)));
}

TEST_F(VpnConnectionIpInfoTest, OwnAddressIsAskedTwiceThenTheRequestAnswersNone) {
  const auto answered = request();
  // The first lookup fails and a retry is scheduled one second later: nothing is pending at 999
  // ms, and the second lookup goes out at 1000 ms. When that one also fails, the request gets
  // nullopt, one error line is logged, and ten more seconds start nothing.
  ASSERT_TRUE(ipInfoClient_->answerMyIPInfo(kIpInfoError));
  pump();
  EXPECT_EQ(ipInfoClient_->pendingMyIPInfo(), 0u);
  advance(999ms);
  EXPECT_EQ(ipInfoClient_->pendingMyIPInfo(), 0u);
  advance(1ms);
  ASSERT_TRUE(ipInfoClient_->answerMyIPInfo(kIpInfoError));
  pump();
  ASSERT_TRUE(*answered);
  EXPECT_FALSE(**answered);
  EXPECT_EQ(errors(), std::vector<std::string>{"Failed to get my IP info: lookup failed"});
  advance(10s);
  EXPECT_EQ(ipInfoClient_->pendingMyIPInfo(), 0u);
}

TEST_F(VpnConnectionIpInfoTest, ConnectRetriesTheDirectorAndStoresBothAddresses) {
  // The real address is learned first. Connecting then clears the public address but keeps the
  // real one.
  discoverWhileDisconnected(kHome);
  std::vector<std::optional<SessionDetails>> told;
  // Collects every value the session details report. The check below expects only nullopt and then
  // the final details, so none of the failed director attempts publishes a value.
  ipInfo_->sessionDetails().observe([&](const auto& value, const auto&) { told.push_back(value); });
  const auto connected = connect();
  EXPECT_FALSE(ipInfo_->publicIpAddress());
  EXPECT_EQ(ipInfo_->realIpAddress(), kHome.address);

  // Five transient failures are asked again a second later each.
  for (const long code :
       {SessionDirectorClient::kTimedOut, SessionDirectorClient::kServiceUnavailable,
        SessionDirectorClient::kTimedOut, SessionDirectorClient::kTimedOut,
        SessionDirectorClient::kTimedOut}) {
    ASSERT_TRUE(director_->answer(directorError(code)));
    pump();
    EXPECT_EQ(director_->pending(), 0u);
    advance(1s);
  }
  ASSERT_TRUE(director_->answer(SessionDetails{kHome.address, "session-7"}));
  pump();
  EXPECT_EQ(ipInfo_->sessionId(), "session-7");
  // The lookup that follows the director is not sent at once: nothing is pending until one more
  // second passes.
  EXPECT_EQ(ipInfoClient_->pendingIPInfo(), 0u);
  advance(1s);
  // The lookup was asked about the real address from the director. It returns the connected
  // address plus info for that real address, so the public address becomes kVpn while real stays
  // kHome and the country comes from kVpn.
  ASSERT_TRUE(ipInfoClient_->answerIPInfo(IPInfoClient::MyIpAndInfos{kVpn, {kHome}}));
  pump();

  EXPECT_EQ(ipInfoClient_->asked(), std::vector<std::vector<std::string>>{{kHome.address}});
  EXPECT_EQ(director_->requests(), 6u);
  EXPECT_TRUE(connected->done);
  EXPECT_EQ(connected->publicIp, kVpn.address);
  EXPECT_EQ(connected->realIp, kHome.address);
  EXPECT_EQ(ipInfo_->country(), "SE");
  EXPECT_EQ(told, (std::vector<std::optional<SessionDetails>>{
                      std::nullopt, SessionDetails{kHome.address, "session-7"}}));
  EXPECT_TRUE(errors().empty());
  // Coming back to the same networks answers from what the connect stored.
  EXPECT_EQ(*request(), Answer(addresses(kVpn, kHome)));
}

TEST_F(VpnConnectionIpInfoTest, DirectorFallbacksKeepTheRealAddress) {
  // Each case ends the director phase without usable details: six timeouts end the retries,
  // kNoSession is not retried, and an empty real address is rejected. Each case then expects a
  // plain own-address lookup.
  struct Case {
    const char* name;
    std::vector<platform::Result<SessionDetails>> directorAnswers;
    std::string logLine;
  };
  const Case cases[] = {
      {"six transient failures",
       std::vector<platform::Result<SessionDetails>>(
           6, directorError(SessionDirectorClient::kTimedOut)),
       "Failed to get session details from a director: director said no"},
      {"a failure of another kind",
       {directorError(SessionDirectorClient::kNoSession)},
       "Failed to get session details from a director: director said no"},
      {"no real address",
       {SessionDetails{"", "session-8"}},
       "Failed to get real IP address from a director"},
  };
  discoverWhileDisconnected(kHome);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto connected = connect();
    for (const auto& answer : c.directorAnswers) {
      ASSERT_TRUE(director_->answer(answer));
      // Each advance releases the next retry, so one answer is given per second.
      advance(1s);
    }
    EXPECT_EQ(director_->pending(), 0u);
    // The plain lookup reports kVpn as both public and real in the callback. realAddressInfo still
    // holds the kHome record from discovery.
    ASSERT_TRUE(ipInfoClient_->answerMyIPInfo(kVpn));
    pump();
    EXPECT_TRUE(connected->done);
    EXPECT_EQ(connected->publicIp, kVpn.address);
    EXPECT_EQ(connected->realIp, kVpn.address);
    EXPECT_EQ(ipInfo_->publicAddressInfo().value(), kVpn);
    EXPECT_EQ(ipInfo_->realAddressInfo().value(), kHome);
    EXPECT_EQ(errors().back(), c.logLine);
  }
  // Only the last case carried a session id, and it is stored even though that answer's real
  // address was empty.
  EXPECT_EQ(ipInfo_->sessionId(), "session-8");
}

TEST_F(VpnConnectionIpInfoTest, FailedLookupAfterTheDirectorClearsBothAddresses) {
  discoverWhileDisconnected(kHome);
  const auto connected = connect();
  ASSERT_TRUE(director_->answer(SessionDetails{kHome.address, "session-9"}));
  advance(1s);
  // The director answered, but the lookup after it fails. Both addresses are cleared, the callback
  // gets nullopt for each, and exactly one error line is logged, with no fallback lookup.
  ASSERT_TRUE(ipInfoClient_->answerIPInfo(kIpInfoError));
  pump();
  EXPECT_TRUE(connected->done);
  EXPECT_FALSE(connected->publicIp);
  EXPECT_FALSE(connected->realIp);
  EXPECT_FALSE(ipInfo_->publicAddressInfo().value());
  EXPECT_FALSE(ipInfo_->realAddressInfo().value());
  EXPECT_EQ(errors(), std::vector<std::string>{"Failed to get IP info: lookup failed"});

  // An empty list leaves the real information unknown.
  const auto again = connect();
  ASSERT_TRUE(director_->answer(SessionDetails{kHome.address, "session-9"}));
  advance(1s);
  ASSERT_TRUE(ipInfoClient_->answerIPInfo(IPInfoClient::MyIpAndInfos{kVpn, {}}));
  pump();
  EXPECT_EQ(again->publicIp, kVpn.address);
  EXPECT_FALSE(again->realIp);
}

TEST_F(VpnConnectionIpInfoTest, WatchdogReleasesWaitingRequestsAndLateResultsStillLand) {
  const auto slow = request();
  ipInfo_->onDisconnect();
  pump();
  // The watchdog releases at exactly six seconds. At 5999 ms the first lookup is the only one
  // pending; at 6000 ms the held-back disconnect runs.
  advance(5999ms);
  EXPECT_EQ(ipInfoClient_->pendingMyIPInfo(), 1u);
  advance(1ms);
  // The disconnect ran and started a cycle of its own.
  EXPECT_EQ(ipInfoClient_->pendingMyIPInfo(), 2u);
  const auto waiting = request();

  // The older cycle's late answer is dropped and leaves the newer cycle's hold alone.
  ASSERT_TRUE(ipInfoClient_->answerMyIPInfo(kCafe));
  pump();
  ASSERT_TRUE(*slow);
  EXPECT_FALSE(**slow);
  EXPECT_FALSE(ipInfo_->publicAddressInfo().value());
  EXPECT_FALSE(*waiting);

  ASSERT_TRUE(ipInfoClient_->answerMyIPInfo(kHome));
  pump();
  EXPECT_EQ(ipInfo_->publicAddressInfo().value(), kHome);
  EXPECT_EQ(*waiting, Answer(addresses(kHome, kHome)));

  // A cycle that no newer one followed stores its answer however late it comes.
  tracker_->networkDisplayNames().setValue({"Cafe"});
  const auto late = request();
  advance(60s);
  ASSERT_TRUE(ipInfoClient_->answerMyIPInfo(kCafe));
  pump();
  EXPECT_EQ(*late, Answer(addresses(kCafe, kCafe)));
  EXPECT_EQ(ipInfo_->realAddressInfo().value(), kCafe);
}

TEST_F(VpnConnectionIpInfoTest, WithoutNetworkNamesEachRequestFetchesOnce) {
  // With an empty name set no overlap is found, so every request fetches. Ten seconds after each
  // answer nothing more is pending, so fetching follows requests and not a timer.
  tracker_->networkDisplayNames().setValue({});
  for (const IPAddressInfo& info : {kHome, kCafe}) {
    const auto answered = request();
    ASSERT_TRUE(ipInfoClient_->answerMyIPInfo(info));
    pump();
    advance(10s);
    EXPECT_EQ(*answered, Answer(addresses(info, info)));
    EXPECT_EQ(ipInfoClient_->pendingMyIPInfo(), 0u);
  }
}

TEST_F(VpnConnectionIpInfoTest, MatchesLocationsByCityOrExactCoordinates) {
  using quillet::HLCLocation;
  using quillet::HLCLocationDetails;
  // Builds a location whose key is also its host-name prefix, with the given details or none.
  const auto location = [](std::string key, std::optional<HLCLocationDetails> details) {
    auto made = HLCLocation::create(key + ".example.net", key);
    made->details = std::move(details);
    return std::shared_ptr<const HLCLocation>(std::move(made));
  };
  struct Case {
    const char* name;
    std::optional<HLCLocationDetails> details;
    bool matches;
  };
  // The matching rule these cases pin down: the same city name, or latitude and longitude both
  // equal to the record's. A 0 in either coordinate gives no match even when the other one is
  // equal.
  const Case cases[] = {
      {"same city", HLCLocationDetails{.cityName = "Stockholm"}, true},
      {"no details", std::nullopt, false},
      {"other city", HLCLocationDetails{.cityName = "Uppsala"}, false},
      {"no city", HLCLocationDetails{.countryName = "Sweden"}, false},
      {"other city, same coordinates",
       HLCLocationDetails{.cityName = "Uppsala", .latitude = 59.33, .longitude = 18.06}, true},
      {"same coordinates", HLCLocationDetails{.latitude = 59.33, .longitude = 18.06}, true},
      {"latitude 0", HLCLocationDetails{.latitude = 0, .longitude = 18.06}, false},
      {"longitude 0", HLCLocationDetails{.latitude = 59.33, .longitude = 0}, false},
      {"other latitude", HLCLocationDetails{.latitude = 59.34, .longitude = 18.06}, false},
      {"other longitude", HLCLocationDetails{.latitude = 59.33, .longitude = 18.07}, false},
  };
  // Makes kVpn the known record (Stockholm, 59.33/18.06) that every case is compared with.
  discoverWhileDisconnected(kVpn);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "a" (Oslo) never matches, and "b" and "c" share details. A match must therefore return the
    // first matching entry, "b".
    const quillet::HLCLocationList list({location("a", HLCLocationDetails{.cityName = "Oslo"}),
                                         location("b", c.details), location("c", c.details)});
    const auto found = ipInfo_->locationWithLocationList(list);
    EXPECT_EQ(found ? found->key : "", c.matches ? "b" : "");
  }
}

}  // namespace
