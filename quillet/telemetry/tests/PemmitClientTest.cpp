/*
 * Tests PemmitClient, which turns telemetry calls into events on a RecordingTracker, drawing
 * remote settings from a fake Herrik in a published service container. The fixture publishes that
 * container and a log target in its constructor and clears both in its destructor. makeClient
 * builds a client with fixed settings, a pinger factory that records ScriptedPingers under a
 * mutex, and a tracker factory that keeps the latest tracker, then releases sending unless told to
 * hold it. configure replaces the remote Pemmit dictionary, tells the client and drains the main
 * queue, so its effects are visible at once. Tests cover remote switches and number ranges, the
 * start-up send hold, event encodings, and connection events that wait on pings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NetworkDiagnostics.pb.h"
#include "PemmitHalcyraConnectionsEvents.pb.h"
#include "Survey.pb.h"
#include "platform/frameworks/Pemmit/testing/RecordingTracker.h"
#include "platform/frameworks/netutils/testing/ScriptedPinger.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "quillet/core/AgentLog.h"
#include "quillet/telemetry/PemmitClient.h"
#include "quillet/testing/FakeHLCManagerv4.h"
#include "quillet/testing/FakeHerrik.h"
#include "quillet/testing/FakeServiceContainer.h"

using namespace std::chrono_literals;

namespace {

using platform::PropertyValue;
using platform::netutils::testing::ScriptedPinger;
using platform::pemmit::testing::RecordingTracker;
using quillet::telemetry::PemmitClient;
namespace events = com::korvel::vpn::analytics::client;
namespace analytics = com::korvel::vpn::analytics;

// Both log levels go into one list; lines() returns a copy taken under the lock, so a test can
// read it while pings log from other threads.
class RecordingLog final : public quillet::AgentLogTarget {
 public:
  void log(const std::string& text) override { add(text); }
  void logInfo(const std::string& text) override { add(text); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void add(const std::string& text) {
    std::lock_guard lock(mutex_);
    lines_.push_back(text);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

PropertyValue dict(PropertyValue::Dictionary entries) { return PropertyValue(std::move(entries)); }

class PemmitClientTest : public ::testing::Test {
 protected:
  // The PemmitHerrik triple and VPN name set here are expected on standard events later.
  // Publishing is global, so the destructor clears both registrations, keeping this fixture's
  // fakes away from later tests.
  PemmitClientTest() {
    container_->herrikValue = herrik_;
    container_->hlcManagerv4Value = controller_;
    controller_->persistedVpnNameValue = "vpn-7";
    herrik_->setPemmitHerrik(quillet::Herrik::PemmitHerrik{11, "base", 4});
    quillet::ServiceContainer::publish(container_);
    quillet::publishAgentLogTarget(log_);
  }
  ~PemmitClientTest() override {
    quillet::ServiceContainer::publish(nullptr);
    quillet::publishAgentLogTarget(nullptr);
  }

  // Released as the composition root does once the stored configuration is known, unless
  // `held`.
  std::shared_ptr<PemmitClient> makeClient(std::string version = "2.9", bool held = false) {
    PemmitClient::Settings settings;
    settings.pingHostName = "ping.example";
    settings.shortVersion = std::move(version);
    settings.bundleVersion = "1234";
    settings.computerModel = "Model7,1";
    settings.userName = "jdoe";
    settings.fullUserName = "Jane Doe";
    settings.lang = "en-us";
    settings.installTimeFile = folder_ / "installtime";
    PemmitClient::Services services;
    services.defaults = defaults_;
    services.mainQueue = main_;
    services.notificationCenter = &center_;
    // Pingers may be made off the test thread; the lock pairs with the one in pinger(), which
    // polls this list.
    services.makePinger = [this](const std::string& host, unsigned count, double timeout) {
      auto pinger = std::make_shared<ScriptedPinger>(host, count, timeout);
      std::lock_guard lock(pingersMutex_);
      pingers_.push_back(pinger);
      return pinger;
    };
    // Only the latest tracker is kept, so after a second makeClient tracker_ belongs to the new
    // client.
    services.makeTracker = [this](int, const std::string&, auto, auto product) {
      tracker_ = std::make_shared<RecordingTracker>(product);
      return tracker_;
    };
    // A no-op sleep keeps client waits from blocking the test.
    services.sleep = [](platform::Clock::Duration) {};
    auto client = PemmitClient::create(std::move(settings), std::move(services), "GUID-1", "HW");
    // A held client keeps sending off until releaseSending, as the composition root would once the
    // stored configuration is known.
    if (!held) client->releaseSending();
    return client;
  }
  // Replaces all properties with Common/Pemmit set to `pemmit`; tests show that keys absent from
  // it keep their earlier values.
  void configure(PropertyValue::Dictionary pemmit, PemmitClient& client) {
    herrik_->setProperties(
        PropertyValue::Dictionary{{"Common", dict({{"Pemmit", dict(std::move(pemmit))}})}});
    client.herrikPropertiesChanged();
    main_->drain();
  }
  void enableStandard(PemmitClient& client) {
    configure({{"events", dict({{"standard", dict({{"trackingEnabled", PropertyValue(true)}})}})}},
              client);
  }
  // Polls until the index-th pinger exists and has started, since pings run on the client's
  // operation queue. If the wait fails, the failure is recorded and the returned pointer may be
  // empty.
  std::shared_ptr<ScriptedPinger> pinger(std::size_t index) {
    std::shared_ptr<ScriptedPinger> found;
    EXPECT_TRUE(platform::testing::waitUntil([&] {
      std::lock_guard lock(pingersMutex_);
      if (pingers_.size() <= index) return false;
      found = pingers_[index];
      return found->started();
    }));
    return found;
  }
  // Feeds maxPings results with the given latency: the first `answered` succeed and the rest count
  // as lost; finish then ends the run. For example, 7 answered out of 10 later shows as 30 packet
  // loss.
  static void answer(ScriptedPinger& pinger, unsigned answered, double latency) {
    for (unsigned ping = 0; ping < pinger.maxPings(); ++ping) {
      pinger.ping(latency, ping < answered);
    }
    pinger.finish();
  }
  // Waits for the ping queue so the connection event has reached the tracker, then parses the
  // index-th event's blob; if there are too few events, it returns an empty message after a
  // recorded failure.
  events::HlConnectionParams sentConnection(PemmitClient& client, std::size_t index) {
    client.pingOperationQueue().waitUntilAllOperationsAreFinished();
    const auto sent = tracker_->events();
    events::HlConnectionParams params;
    EXPECT_GT(sent.size(), index);
    if (sent.size() > index) {
      const auto& blob = *sent[index].blob;
      EXPECT_TRUE(params.ParseFromArray(blob.data(), static_cast<int>(blob.size())));
    }
    return params;
  }

  platform::testing::TemporaryDirectory folder_;
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(folder_ / "suite.plist");
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  platform::NotificationCenter center_;
  std::shared_ptr<quillet::testing::FakeServiceContainer> container_ =
      std::make_shared<quillet::testing::FakeServiceContainer>();
  std::shared_ptr<quillet::testing::FakeHerrik> herrik_ =
      std::make_shared<quillet::testing::FakeHerrik>();
  std::shared_ptr<quillet::testing::FakeHLCManagerv4> controller_ =
      std::make_shared<quillet::testing::FakeHLCManagerv4>();
  std::shared_ptr<RecordingLog> log_ = std::make_shared<RecordingLog>();
  std::shared_ptr<RecordingTracker> tracker_;
  std::mutex pingersMutex_;
  std::vector<std::shared_ptr<ScriptedPinger>> pingers_;
};

TEST_F(PemmitClientTest, StartsWithTrackingOffSendingOnAndTheRecordsOfThisInstallation) {
  const auto client = makeClient();
  EXPECT_TRUE(client->sendEnabled());
  EXPECT_FALSE(client->standardTrackingEnabled());
  EXPECT_FALSE(client->activityTrackingEnabled());
  EXPECT_EQ(client->flushInterval(), 300);
  // The product build comes from bundleVersion "1234", and the GUID passed to create becomes the
  // tracker identity.
  EXPECT_EQ(tracker_->product().code, 80);
  EXPECT_EQ(tracker_->product().build, 1234);
  EXPECT_EQ(tracker_->product().partnerId, std::nullopt);
  EXPECT_EQ(tracker_->identity().guid, "GUID-1");
  EXPECT_TRUE(defaults_->dateForKey(PemmitClient::kInstallTimeKey));

  // Both tracking switches are off, so neither call reaches the tracker.
  client->heartBeatEvent();
  client->trackClickActivityAction("Click", "OpenUI", std::nullopt, "MenuBar");
  EXPECT_TRUE(tracker_->events().empty());
  EXPECT_TRUE(tracker_->activities().empty());

  // An extra flush fires 10 s after start and the 300 s timer at 300 s, giving two flushes.
  clock_->advance(10s);  // the extra flush, then the timer's
  main_->drain();
  clock_->advance(290s);
  main_->drain();
  EXPECT_EQ(tracker_->flushes(), 2);
}

TEST_F(PemmitClientTest, TheRemoteConfigurationSetsSwitchesPeriodAndCaches) {
  const auto client = makeClient("2.9");
  configure(
      {{"sendEnabled", PropertyValue("NO")},
       {"period", PropertyValue(std::int64_t{30})},
       {"events", dict({{"v4", dict({{"activity", dict({{"trackingEnabled", PropertyValue(true)},
                                                        {"minVersion", PropertyValue("2.10")},
                                                        {"maxEnvelopeSizeKB",
                                                         PropertyValue(std::int64_t{64})}})}})},
                        {"standard", dict({{"maxCacheDays", PropertyValue("7")}})}})}},
      *client);
  // Text "NO" counts as false.
  EXPECT_FALSE(client->sendEnabled());
  // A period of 30 is raised to 60, the lowest interval used.
  EXPECT_EQ(client->flushInterval(), 60);
  EXPECT_FALSE(client->activityTrackingEnabled());  // 2.9 is below 2.10
  // maxEnvelopeSizeKB is converted to bytes: 64 × 1024 = 65536; text "7" is accepted for
  // maxCacheDays.
  EXPECT_EQ(tracker_->activityCache().maxEnvelopeSize, 65536);
  EXPECT_EQ(tracker_->standardCache().maxAgeDays, 7);
  EXPECT_FALSE(client->standardTrackingEnabled());  // absent: kept

  const auto same = makeClient("2.10");
  configure(
      {{"events",
        dict({{"v4", dict({{"activity", dict({{"trackingEnabled", PropertyValue(std::int64_t{1})},
                                              {"minVersion", PropertyValue("2.10")}})}})}})}},
      *same);
  EXPECT_TRUE(same->activityTrackingEnabled());
  // An activity dictionary without trackingEnabled switches tracking off, whereas an absent
  // "standard" entry kept its value.
  configure({{"events", dict({{"v4", dict({{"activity", dict({})}})}})}}, *same);
  EXPECT_FALSE(same->activityTrackingEnabled());
}

// Numbers from the server that no field can hold: dropped when not finite, clamped to the
// field's range otherwise, with a log line each.
TEST_F(PemmitClientTest, RemoteNumbersAreFiniteAndWithinTheirFieldsRange) {
  struct Case {
    const char* name;
    PropertyValue value;
    double period;
    std::int64_t maxAgeDays;
    std::int32_t maxEnvelopeSize;
    bool logged;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // Worked cases: 1e30, whether text or a number, is clamped to each field's top, that is
  // kMaximumPeriod, INT32_MAX days, and 2147482624 bytes, the largest multiple of 1024 that fits
  // in int32. NaN and −infinity are dropped, leaving the defaults 300 s, 45 days and 0x80000
  // bytes. −1e30 is raised to 60, 0 and 0. Text "120" gives 120 s, 120 days and 120 × 1024 bytes
  // without a log line.
  const Case cases[] = {
      {"text 1e30", PropertyValue("1e30"), PemmitClient::kMaximumPeriod, 2147483647, 2147482624,
       true},
      {"number 1e30", PropertyValue(1e30), PemmitClient::kMaximumPeriod, 2147483647, 2147482624,
       true},
      {"text nan", PropertyValue("nan"), 300, 45, 0x80000, true},
      {"number nan", PropertyValue(nan), 300, 45, 0x80000, true},
      {"minus infinity", PropertyValue(-infinity), 300, 45, 0x80000, true},
      {"-1e30", PropertyValue(-1e30), 60, 0, 0, true},
      {"text 120", PropertyValue("120"), 120, 120, 120 * 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh client per case keeps earlier clamps from carrying over; `before` isolates this
    // configure's log lines.
    const auto client = makeClient();
    const auto before = log_->lines().size();
    configure(
        {{"period", c.value},
         {"events",
          dict({{"standard", dict({{"maxCacheDays", c.value}, {"maxEnvelopeSizeKB", c.value}})}})}},
        *client);
    EXPECT_EQ(client->flushInterval(), c.period);
    EXPECT_EQ(tracker_->standardCache().maxAgeDays, c.maxAgeDays);
    EXPECT_EQ(tracker_->standardCache().maxEnvelopeSize, c.maxEnvelopeSize);
    EXPECT_EQ(log_->lines().size() > before, c.logged);
  }
}

// The period is bounded only by what the timer can run, and a clamp's log line names the
// interval the timer really gets.
TEST_F(PemmitClientTest, PeriodKeepsLongValuesAndLogsTheIntervalTheTimerGets) {
  struct Case {
    const char* name;
    double period;
    double interval;
    bool logged;
  };
  // Thirty days and 1.6e9 s fit the timer and are kept. 1e30 is clamped to kMaximumPeriod with a
  // log line. −1e30 becomes 60 with no line, so only clamping the period down is logged.
  const Case cases[] = {
      {"thirty days", 30 * 86400.0, 30 * 86400.0, false},
      {"fifty years", 1.6e9, 1.6e9, false},
      {"beyond the timer", 1e30, PemmitClient::kMaximumPeriod, true},
      {"far below zero", -1e30, 60, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto client = makeClient();
    const auto before = log_->lines().size();
    configure({{"period", PropertyValue(c.period)}}, *client);
    EXPECT_EQ(client->flushInterval(), c.interval);
    const auto lines = log_->lines();
    ASSERT_EQ(lines.size() > before, c.logged);
    if (c.logged) {
      char expected[128];
      // The message prints both the requested and the applied period with %g.
      std::snprintf(expected, sizeof expected, "Pemmit setting period %g is out of range, using %g",
                    c.period, c.interval);
      EXPECT_EQ(lines.back(), expected);
    }
  }
  // The longest period still arms a timer that fires once it has passed.
  const auto client = makeClient();
  configure({{"period", PropertyValue(1e30)}}, *client);
  // The extra flush at 10 s is counted first, so only timer flushes remain in the comparison.
  clock_->advance(10s);  // the extra flush
  main_->drain();
  const auto flushes = tracker_->flushes();
  // kMaximumPeriod is in seconds as a double; converting it to the clock's duration yields the
  // exact time the timer waits.
  const auto longest = std::chrono::duration_cast<platform::Clock::Duration>(
      std::chrono::duration<double>(PemmitClient::kMaximumPeriod));
  // 10 s + (longest − 11 s) is 1 s short of the period, so no timer flush yet; the next second
  // reaches it.
  clock_->advance(longest - 11s);
  main_->drain();
  EXPECT_EQ(tracker_->flushes(), flushes);
  clock_->advance(1s);
  main_->drain();
  EXPECT_EQ(tracker_->flushes(), flushes + 1);
  clock_->advance(longest);  // and it keeps its rhythm
  main_->drain();
  EXPECT_EQ(tracker_->flushes(), flushes + 2);
}

TEST_F(PemmitClientTest, SendingSwitchedOffReachesTheTrackerSoNothingLeavesByAnyPath) {
  const auto client = makeClient();
  EXPECT_TRUE(tracker_->sendingEnabled());
  configure({{"sendEnabled", PropertyValue(false)}}, *client);
  EXPECT_FALSE(tracker_->sendingEnabled());
  // Text "YES" counts as true.
  configure({{"sendEnabled", PropertyValue("YES")}}, *client);
  EXPECT_TRUE(tracker_->sendingEnabled());
}

// A stored "sendEnabled" false is applied only after start-up: until the stored
// configuration is known nothing may leave, by a flush or by the tracker itself.
TEST_F(PemmitClientTest, NothingIsSentUntilTheStoredConfigurationIsKnown) {
  struct Case {
    const char* name;
    std::optional<bool> storedSendEnabled;
    bool sendingAfterwards;
  };
  const Case cases[] = {
      {"stored configuration switches sending off", false, false},
      {"stored configuration keeps sending on", true, true},
      {"no stored configuration", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Held: the tracker starts with sending off and gets no geo address. flush still calls its
    // completion at once, and neither it nor the 10 s extra flush reaches the tracker.
    const auto client = makeClient("2.9", true);
    // The tracker was held before the client first set its address, which sends the cache.
    EXPECT_FALSE(tracker_->sendingEnabled());
    EXPECT_FALSE(tracker_->geo().ipAddress);
    bool answered = false;
    client->flush([&] { answered = true; });
    EXPECT_TRUE(answered);
    clock_->advance(10s);  // the extra flush
    main_->drain();
    EXPECT_EQ(tracker_->flushes(), 0);

    if (c.storedSendEnabled) {
      // A stored value is taken in while held but not yet applied to the tracker.
      configure({{"sendEnabled", PropertyValue(*c.storedSendEnabled)}}, *client);
      EXPECT_FALSE(tracker_->sendingEnabled());  // still held
    }
    // Release applies whatever sendEnabled was last configured, so a stored false keeps everything
    // in, and the later flush reaches the tracker only when sending is on.
    client->releaseSending();
    EXPECT_EQ(tracker_->sendingEnabled(), c.sendingAfterwards);
    client->flush(nullptr);
    EXPECT_EQ(tracker_->flushes(), c.sendingAfterwards ? 1 : 0);
  }
}

TEST_F(PemmitClientTest, FlushAnswersAtOnceWhileSendingIsOff) {
  const auto client = makeClient();
  bool answered = false;
  // With sending on, flush passes through to the tracker once and calls the completion.
  client->flush([&] { answered = true; });
  EXPECT_TRUE(answered);
  EXPECT_EQ(tracker_->flushes(), 1);

  configure({{"sendEnabled", PropertyValue(false)}}, *client);
  answered = false;
  // With sending off, the completion still runs, but the tracker is not flushed.
  client->flush([&] { answered = true; });
  EXPECT_TRUE(answered);
  EXPECT_EQ(tracker_->flushes(), 1);
}

TEST_F(PemmitClientTest, StandardEventsCarryParametersConfigurationAndVpnName) {
  const auto client = makeClient();
  enableStandard(*client);
  // The beta channel shows up as the custom parameter "updateChannel" = "Beta", next to the
  // computer model from settings.
  client->setBetaUpdateChannel(true);
  client->heartBeatEvent();

  const auto sent = tracker_->events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].eventId, "13.0.6");
  EXPECT_EQ(sent[0].params, (RecordingTracker::CustomParams{{"updateChannel", "Beta"},
                                                            {"computerModel", "Model7,1"}}));
  EXPECT_EQ(sent[0].herrik, (platform::pemmit::PemmitHerrikRecord{11, "base", 4}));
  EXPECT_EQ(sent[0].vpnName, "vpn-7");
  EXPECT_EQ(log_->lines().back(), "Sending pemmit event 13.0.6, (null)");
}

TEST_F(PemmitClientTest, FeedbackAndDiagnosticsBecomeTheirMessages) {
  const auto client = makeClient();
  enableStandard(*client);
  client->usersFeedback({{"sentiment", PropertyValue("negative")}});
  client->usersFeedback({{"sentiment", PropertyValue("positive")},
                         {"option", PropertyValue("")},
                         {"message", PropertyValue("slow")}});
  // A capitalised "Positive" is rejected with a log line, so only two surveys are sent: one
  // without reasons, and one whose reason has an empty option left out and message "slow".
  client->usersFeedback({{"sentiment", PropertyValue("Positive")}});
  client->networkDiagnosticsWithTrigger(
      2, 1, "3", std::string("0110"),
      {{{"succeded", PropertyValue(true)}, {"command", PropertyValue("ping")}}});
  // Trigger 3 is rejected with a log line, so only the trigger-2 call is sent; its test entry has
  // "command" but no name set.
  client->networkDiagnosticsWithTrigger(3, 1, "3", std::nullopt, {});

  const auto sent = tracker_->events();
  ASSERT_EQ(sent.size(), 3u);
  analytics::UserSatisfactionSurvey survey;
  ASSERT_TRUE(survey.ParseFromArray(sent[0].blob->data(), static_cast<int>(sent[0].blob->size())));
  EXPECT_EQ(survey.sentiment(), analytics::NEGATIVE);
  EXPECT_EQ(survey.reasons_size(), 0);
  ASSERT_TRUE(survey.ParseFromArray(sent[1].blob->data(), static_cast<int>(sent[1].blob->size())));
  ASSERT_EQ(survey.reasons_size(), 1);
  EXPECT_FALSE(survey.reasons(0).has_option());
  EXPECT_EQ(survey.reasons(0).message(), "slow");
  EXPECT_EQ(sent[2].eventId, "13.62.1");
  analytics::NetworkDiagnosticsResult result;
  ASSERT_TRUE(result.ParseFromArray(sent[2].blob->data(), static_cast<int>(sent[2].blob->size())));
  EXPECT_EQ(result.trigger(), 2);
  EXPECT_EQ(result.bitmask(), "0110");
  ASSERT_EQ(result.tests_size(), 1);
  EXPECT_TRUE(result.tests(0).succeded());
  EXPECT_FALSE(result.tests(0).has_name());
  const auto lines = log_->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "User's feedback misses sentiment or the value is invalid, ignoring"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Network diagnostics trigger invalid: 3"),
            lines.end());
}

TEST_F(PemmitClientTest, ActivitiesCarryTheSessionAndTheirFields) {
  // 2.10 with no minVersion, so activity tracking turns on.
  const auto client = makeClient("2.10");
  configure(
      {{"events",
        dict({{"v4", dict({{"activity", dict({{"trackingEnabled", PropertyValue(true)}})}})}})}},
      *client);
  client->trackViewActivity("Settings");
  // The first activity carries this session id; startNewActivitySession gives the next one a
  // different id.
  const auto before = client->activitySessionId();
  client->startNewActivitySession();
  client->trackClickActivityAction("Click", "OpenSpeedTest", std::nullopt, "MenuBar");

  const auto activities = tracker_->activities();
  ASSERT_EQ(activities.size(), 2u);
  EXPECT_EQ(activities[0].eventId, "5.2");
  EXPECT_EQ(activities[0].activity.action, "View");
  EXPECT_EQ(activities[0].activity.category, "Settings");
  EXPECT_EQ(activities[0].activity.view, "Settings");
  EXPECT_EQ(activities[0].activity.sessionId, before);
  EXPECT_NE(activities[1].activity.sessionId, before);
  EXPECT_EQ(activities[1].activity.category, "OpenSpeedTest");
}

TEST_F(PemmitClientTest, AConnectFailureCarriesItsErrorPingsAndScrubbedLog) {
  const auto client = makeClient();
  enableStandard(*client);
  tracker_->setIdentity({"GUID-1", std::string("00112233-4455-6677-8899-AABBCCDDEEFF")});
  client->setRealIPAddress("198.51.100.7");
  // A code of 2^32 + 10 is sent as "10", and "|" becomes "/" in the description. The log's user
  // name and full user name become USER_NAME, and the identity's second identifier becomes
  // HARDWARE_ID.
  client->connectFailEvent(1, 12, 0, 0xFFFFFFFF, "CID-1", "nl.example", "10.20.30.40", 7,
                           (std::int64_t{1} << 32) + 10, 3, 1, "a|b",
                           "jdoe|Jane Doe 00112233-4455-6677-8899-AABBCCDDEEFF");
  // The real IP address set above has not reached the tracker's geo data at this point.
  EXPECT_EQ(tracker_->geo().ipAddress, std::nullopt);
  // Two pings: 10 of 10 at 0.0427 s gives latency 42 (truncated); 7 of 10 at 0.010 s gives latency
  // 10 and packet loss 30.
  answer(*pinger(0), 10, 0.0427);
  answer(*pinger(1), 7, 0.010);

  const auto params = sentConnection(*client, 0);
  EXPECT_EQ(params.protoversion(), 13);
  EXPECT_EQ(params.source(), events::USER);
  EXPECT_FALSE(params.has_vpntechnology());
  EXPECT_FALSE(params.has_mobileparams());
  EXPECT_EQ(params.correlationid(), "CID-1");
  EXPECT_EQ(params.vpninfo().eventduration(), 12);
  EXPECT_EQ(params.vpninfo().serveraddress(), "nl.example");
  EXPECT_EQ(params.vpninfo().serveripaddress(), std::string("\x0A\x14\x1E\x28", 4));
  EXPECT_EQ(params.vpninfo().latencykorvel(), 42);
  EXPECT_EQ(params.vpninfo().latencyserver(), 10);
  EXPECT_EQ(params.vpninfo().packetloss(), 30.0);
  EXPECT_EQ(params.vpninfo().optimallocation().kind(), events::KIND_ONE);
  EXPECT_EQ(params.error().code(), "10");
  EXPECT_EQ(params.error().subcode(), "3");
  EXPECT_EQ(params.error().description(), "Reason:7 / a/b");
  EXPECT_EQ(params.error().log(), "USER_NAME/USER_NAME HARDWARE_ID");
  EXPECT_EQ(tracker_->events()[0].eventId, "13.4.2");
}

TEST_F(PemmitClientTest, ConnectionEventsLeaveOneAtATimeInOrder) {
  const auto client = makeClient();
  enableStandard(*client);
  // The disconnect needs one ping and the connect two, the second to its server at fe80::1; the
  // connect's pings begin only once the disconnect is sent.
  client->disconnectEvent(2, 0, 2, 0, "CID-1", std::nullopt, std::nullopt, 12, 0, 0, 1,
                          std::nullopt, std::nullopt);
  client->connectSuccessEvent(1, 5, 2, 2, "CID-2", "gw.example", "fe80::1");
  answer(*pinger(0), 10, 0.02);  // the disconnect's maker-side ping
  // The second event starts only once the first is sent.
  answer(*pinger(1), 10, 0.02);
  answer(*pinger(2), 10, 0.02);

  const auto disconnect = sentConnection(*client, 0);
  EXPECT_FALSE(disconnect.has_error());
  EXPECT_EQ(disconnect.mobileparams().reachabilityflags(), 0u);
  // Without a server ping, latencyserver is -1, and packet loss and duration are left unset.
  EXPECT_EQ(disconnect.vpninfo().latencyserver(), -1);
  EXPECT_FALSE(disconnect.vpninfo().has_packetloss());
  EXPECT_FALSE(disconnect.vpninfo().has_eventduration());
  const auto connect = sentConnection(*client, 1);
  EXPECT_EQ(connect.correlationid(), "CID-2");
  EXPECT_FALSE(connect.vpninfo().has_serveripaddress());  // fe80::1 has three parts
  EXPECT_EQ(pinger(2)->hostName, "fe80::1");
  EXPECT_EQ(tracker_->events()[0].eventId, "13.4.3");
  EXPECT_EQ(tracker_->events()[1].eventId, "13.4.1");
}

TEST(PemmitClientParsingTest, ServerAddressesAndInstallTimes) {
  // A full eight-group IPv6 address gives eight bytes; "1.2.3" has three parts and gives none.
  EXPECT_EQ(PemmitClient::serverIpAddressBytes("2001:db8:0:0:0:0:0:1"),
            std::string("\x01\xB8\x00\x00\x00\x00\x00\x01", 8));
  EXPECT_EQ(PemmitClient::serverIpAddressBytes("1.2.3"), std::nullopt);
  // Whitespace around the number is allowed; text that does not parse gives the epoch itself.
  EXPECT_EQ(PemmitClient::installTimeFromText(" 1514764800\n").time_since_epoch(),
            std::chrono::seconds(1514764800));
  EXPECT_EQ(PemmitClient::installTimeFromText("x1").time_since_epoch().count(), 0);
  const auto uuid = PemmitClient::makeUUID();
  EXPECT_EQ(uuid.size(), 36u);
  // The UUID is 36 characters and survives a parse and re-format unchanged, so it is already in
  // the form uuidString produces.
  EXPECT_EQ(uuid, platform::Uuid::fromString(uuid)->uuidString());
}

}  // namespace
