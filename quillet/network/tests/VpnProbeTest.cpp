/*
 * Exercises VpnProbe: building a probe executor from remote configuration, pinging after failed
 * connects, offering timed probes on reachability changes, and reporting results as events and log
 * lines. makeProbe wires every collaborator through Services, and its factory callbacks record
 * each pinger and executor the probe creates. Tests can then script ping replies and inspect the
 * executor's configuration. Configuration reaches the probe from the properties at creation,
 * through updateProbeExecutor, or when a properties-updated notification is posted on the
 * fixture's center. errors() filters the recorder to error-level lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/PacketResponder/testing/FakeProbeExecutor.h"
#include "platform/frameworks/netutils/testing/ScriptedPinger.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/network/VpnProbe.h"
#include "quillet/testing/FakeCorrelationId.h"
#include "quillet/testing/FakeHerrik.h"
#include "quillet/testing/FakePemmitClient.h"

namespace {

using platform::PropertyValue;
using platform::netutils::testing::ScriptedPinger;
using platform::packetresponder::Probe;
using platform::packetresponder::ProbeEvent;
using platform::packetresponder::ProbeTrigger;
using platform::packetresponder::testing::FakeProbeExecutor;
using quillet::network::VpnProbe;

// Builds a property array of strings, the shape used for the "event" trigger list.
PropertyValue array(std::vector<std::string> names) {
  PropertyValue::Array values;
  for (auto& name : names) values.emplace_back(std::move(name));
  return PropertyValue(std::move(values));
}

// A configuration that yields an executor: enabled, one time trigger of 3600 and one event
// trigger. The cases below change a single key of it.
PropertyValue::Dictionary validConfiguration() {
  return {{"enabled", PropertyValue(true)},
          {"triggers",
           PropertyValue(PropertyValue::Dictionary{{"time", PropertyValue(std::int64_t{3600})},
                                                   {"event", array({"failed-connection"})}})}};
}

class VpnProbeTest : public ::testing::Test {
 protected:
  // The version defaults to "10.2", so minProductVersion is checked against a bundle version
  // unless a test passes nullopt.
  std::shared_ptr<VpnProbe> makeProbe(std::optional<std::string> version = "10.2") {
    VpnProbe::Services services;
    services.packetResponder = std::make_shared<platform::packetresponder::PacketResponderClient>(
        platform::packetresponder::PacketResponderClient::Environment::test,
        platform::packetresponder::PacketResponderClient::Endpoint{"responder.example"});
    services.pemmitClient = pemmit_;
    services.defaults = defaults_;
    services.correlationId = std::make_shared<quillet::testing::FakeCorrelationId>("cid");
    services.herrik = herrik_;
    services.pingHostName = "ping.example";
    services.logger = logger_;
    services.bundleShortVersion = std::move(version);
    // Every pinger the probe creates is kept, so the test can answer its pings afterwards.
    services.makePinger = [this](const std::string& host, unsigned count, double timeout) {
      auto pinger = std::make_shared<ScriptedPinger>(host, count, timeout);
      pingers_.push_back(pinger);
      return pinger;
    };
    services.makeExecutor = [this](auto configuration, auto delegate, auto store, auto client) {
      auto executor = std::make_shared<FakeProbeExecutor>(
          std::move(configuration), std::move(delegate), std::move(store), std::move(client));
      executors_.push_back(executor);
      return executor;
    };
    // The probe listens on this center, and tests post the properties-updated notification here.
    services.notificationCenter = &center_;
    return VpnProbe::create(std::move(services));
  }
  // Null when the probe holds no executor.
  std::shared_ptr<FakeProbeExecutor> current(const VpnProbe& probe) const {
    return std::dynamic_pointer_cast<FakeProbeExecutor>(probe.probeExecutor());
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> lines;
    for (const auto& line : logger_->lines()) {
      if (line.level == platform::LogLevel::Error) lines.push_back(line.message);
    }
    return lines;
  }
  // Answers `answered` of the pinger's pings and finishes it.
  void answer(ScriptedPinger& pinger, unsigned answered) {
    // Pings 0 to answered-1 succeed and the rest are lost, each at 0.01. For example, 7 answered
    // out of 10 gives the 30% loss checked below.
    for (unsigned ping = 0; ping < pinger.maxPings(); ++ping) pinger.ping(0.01, ping < answered);
    pinger.finish();
  }

  // The defaults live in a temporary directory, so each test starts with an empty store. The
  // executor must receive this same store.
  platform::testing::TemporaryDirectory folder_;
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(folder_ / "suite.plist");
  std::shared_ptr<quillet::testing::FakeHerrik> herrik_ =
      std::make_shared<quillet::testing::FakeHerrik>();
  std::shared_ptr<quillet::testing::FakePemmitClient> pemmit_ =
      std::make_shared<quillet::testing::FakePemmitClient>();
  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  platform::NotificationCenter center_;
  std::vector<std::shared_ptr<ScriptedPinger>> pingers_;
  std::vector<std::shared_ptr<FakeProbeExecutor>> executors_;
};

TEST_F(VpnProbeTest, AValidConfigurationBuildsAnExecutorWithItsTriggers) {
  // The configuration sits under Common, then PacketResponderProbe, and create reads it from there
  // to build the executor at once.
  herrik_->setProperties(PropertyValue::Dictionary{
      {"Common", PropertyValue(PropertyValue::Dictionary{
                     {"PacketResponderProbe", PropertyValue(validConfiguration())}})}});
  const auto probe = makeProbe();

  const auto executor = current(*probe);
  ASSERT_TRUE(executor);
  // 60 does not appear in the configuration, so the minimal interval is set by the probe itself.
  EXPECT_EQ(executor->configuration.minimalProbeInterval, 60.0);
  auto triggers = executor->configuration.triggers;
  ASSERT_EQ(triggers.size(), 2u);
  EXPECT_NE(std::find(triggers.begin(), triggers.end(), ProbeTrigger::time(3600)), triggers.end());
  EXPECT_NE(std::find(triggers.begin(), triggers.end(),
                      ProbeTrigger::onEvent(ProbeEvent::failedConnection)),
            triggers.end());
  EXPECT_EQ(executor->store, defaults_);
  // The executor holds its delegate weakly, and it must point back at this probe.
  EXPECT_EQ(executor->delegate.lock(), probe);
  EXPECT_TRUE(errors().empty());
}

TEST_F(VpnProbeTest, EachConfigurationReplacesOrRemovesTheExecutor) {
  struct Case {
    const char* name;
    PropertyValue::Dictionary configuration;
    std::optional<std::string> version;
    std::size_t triggers;  // 0: no executor
    std::vector<std::string> errors;
  };
  // Cases show that a wrongly typed "enabled" or "triggers" removes the executor with one format
  // error, and disabling or an empty trigger map removes it silently. Versions compare by number
  // per component ("9.10" < "10.2" < "10.10"), and no bundle version skips that check. A bad
  // trigger entry is dropped with its own line while valid ones stay, and a fractional time (60.5)
  // is accepted.
  auto with = [](const char* key, PropertyValue value) {
    auto configuration = validConfiguration();
    configuration[key] = std::move(value);
    return configuration;
  };
  auto triggers = [&](PropertyValue::Dictionary entries) {
    return with("triggers", PropertyValue(std::move(entries)));
  };
  const std::string invalid = "vpnProbe remote configuration has invalid format";
  const Case cases[] = {
      {"enabled as text", with("enabled", PropertyValue("yes")), "10.2", 0, {invalid}},
      {"triggers as list", with("triggers", array({"time"})), "10.2", 0, {invalid}},
      {"disabled", with("enabled", PropertyValue(false)), "10.2", 0, {}},
      {"no triggers", triggers({}), "10.2", 0, {}},
      {"older minimum", with("minProductVersion", PropertyValue("9.10")), "10.2", 2, {}},
      {"newer minimum",
       with("minProductVersion", PropertyValue("10.10")),
       "10.2",
       0,
       {"vpnProbe disabled for the product version 10.2, minimal version 10.10"}},
      {"no bundle version", with("minProductVersion", PropertyValue("99")), std::nullopt, 2, {}},
      {"unknown event",
       triggers({{"event", array({"failed-connection", "reboot"})}}),
       "10.2",
       1,
       {"vpnProbe remote configuration contains unknown event trigger reboot"}},
      {"event not a list",
       triggers({{"event", PropertyValue("failed-connection")}, {"time", PropertyValue(60.5)}}),
       "10.2",
       1,
       {"vpnProbe remote configuration has invalid format of event trigger"}},
      {"time as text",
       triggers({{"time", PropertyValue("hourly")}}),
       "10.2",
       0,
       {"vpnProbe remote configuration has invalid format of time trigger"}},
      {"unknown trigger",
       triggers({{"boot", PropertyValue(true)}, {"time", PropertyValue(std::int64_t{5})}}),
       "10.2",
       1,
       {"vpnProbe remote configuration has unknown trigger"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder per case, set before makeProbe captures logger_, so errors() shows only
    // this case's lines.
    logger_ = std::make_shared<platform::RecordingLogger>();
    const auto probe = makeProbe(c.version);
    // Each case starts from a working executor, so it shows whether the configuration replaces or
    // removes it.
    probe->updateProbeExecutor(validConfiguration());
    ASSERT_TRUE(current(*probe));

    probe->updateProbeExecutor(c.configuration);

    const auto executor = current(*probe);
    EXPECT_EQ(executor ? executor->configuration.triggers.size() : 0u, c.triggers);
    EXPECT_EQ(errors(), c.errors);
  }
}

TEST_F(VpnProbeTest, AMissingConfigurationLeavesTheExecutorAndUpdatesAreFollowed) {
  const auto probe = makeProbe();
  // With no properties set, create builds no executor.
  EXPECT_FALSE(current(*probe));
  probe->updateProbeExecutor(validConfiguration());
  const auto first = current(*probe);

  // The properties still hold no configuration, so this notification keeps the very same executor
  // object.
  center_.post(
      platform::Notification{std::string(quillet::Herrik::propertiesUpdatedNotification()), {}});
  EXPECT_EQ(current(*probe), first);

  auto disabled = validConfiguration();
  disabled["enabled"] = PropertyValue(false);
  herrik_->setProperties(PropertyValue::Dictionary{
      {"Common", PropertyValue(PropertyValue::Dictionary{
                     {"PacketResponderProbe", PropertyValue(disabled)}})}});
  // Once the properties hold a disabled configuration, the next notification removes the executor.
  center_.post(
      platform::Notification{std::string(quillet::Herrik::propertiesUpdatedNotification()), {}});
  EXPECT_FALSE(current(*probe));
}

TEST_F(VpnProbeTest, AFailedConnectMeasuresLossAndOffersAnEventProbe) {
  const auto probe = makeProbe();
  // A failed connect pings whether or not an executor exists.
  probe->connectionFailedWithCorrelationId("cid-early");  // no executor: pings all the same
  ASSERT_EQ(pingers_.size(), 1u);
  answer(*pingers_[0], 10);

  probe->updateProbeExecutor(validConfiguration());
  probe->connectionFailedWithCorrelationId("cid-7");
  ASSERT_EQ(pingers_.size(), 2u);
  // Ten pings to the configured host, each with a 2-second timeout.
  EXPECT_EQ(pingers_[1]->hostName, "ping.example");
  EXPECT_EQ(pingers_[1]->maxPings(), 10u);
  EXPECT_EQ(pingers_[1]->timeout, 2.0);
  answer(*pingers_[1], 7);

  const auto offered = current(*probe)->eventProbes();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].correlationId, "cid-7");
  // 3 of 10 pings lost gives 30.0 percent, offered with the failed connect's correlation id.
  EXPECT_EQ(offered[0].pingPacketLoss, 30.0);
}

TEST_F(VpnProbeTest, ReachabilityOffersATimedProbeUnlessUnreachable) {
  const auto probe = makeProbe();
  probe->updateProbeExecutor(validConfiguration());
  // Status 0 offers no timed probe, while status 2 offers one.
  probe->reachabilityManager().setStatus(0);
  EXPECT_EQ(current(*probe)->timedProbes(), 0);
  probe->reachabilityManager().setStatus(2);
  EXPECT_EQ(current(*probe)->timedProbes(), 1);
}

TEST_F(VpnProbeTest, ReportsEachResultInIdentifierOrderAsAnEventAndALine) {
  const auto probe = makeProbe();
  Probe tcp;
  tcp.set_identifier("tcp-1");
  tcp.set_context("timed");
  tcp.set_correlationid("c1");
  tcp.set_succeeded(true);
  Probe ipsec;
  ipsec.set_identifier("ipsec-2");
  ipsec.set_context("failed-connection");
  ipsec.set_correlationid("c2");
  ipsec.set_succeeded(false);
  ipsec.mutable_error()->set_text("no answer");
  ipsec.set_duration(812);
  ipsec.set_pingpacketloss(30.0);
  auto* stage = ipsec.add_stages();
  stage->set_name("udp-500");
  stage->set_probeprotocol("udp");
  stage->set_sentpackets(3);
  stage->set_receivedpackets(0);
  stage->set_host("responder.example");

  // tcp is passed first, yet the first event and line are ipsec-2, so results are reported in
  // identifier order ("ipsec-2" before "tcp-1").
  probe->reportResults({tcp, ipsec});

  const auto events = pemmit_->recorder.calls("trackEvent");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(*events[0].arguments[0].asString(), "51.1.1");
  EXPECT_EQ(*events[1].arguments[0].asString(), "51.1.2");
  Probe sent;
  // The second argument carries the serialized Probe. Parsing it back shows the first event holds
  // ipsec-2.
  const auto* blob = events[0].arguments[1].asData();
  ASSERT_TRUE(blob);
  ASSERT_TRUE(sent.ParseFromArray(blob->data(), static_cast<int>(blob->size())));
  EXPECT_EQ(sent.identifier(), "ipsec-2");
  const auto lines = logger_->messages();
  ASSERT_EQ(lines.size(), 2u);
  // Error, duration and pingPacketLoss appear only when set, so the tcp line omits them. The
  // stage's host, equal to the responder endpoint, is left out, and a loss of 30.0 prints as 30.
  EXPECT_EQ(lines[0],
            "IPsec connectivity probe: context: failed-connection correlationId: c2; identifier: "
            "ipsec-2; succeeded: false; error: no answer; duration: 812; pingPacketLoss: 30; "
            "stages: [[name: udp-500; protocol: udp; sent packets: 3; received packets: 0;]]");
  EXPECT_EQ(lines[1],
            "IPsec connectivity probe: context: timed correlationId: c1; identifier: tcp-1; "
            "succeeded: true; stages: []");
}

TEST(VpnProbeTextTest, StageTextIsMadeFitForOneLine) {
  // Spaces inside a value are removed ("a  b" becomes "ab") and the leading space before "host"
  // goes too. The host line equal to the given host is dropped, each line ends in ";",
  // "sentPackets" becomes "sent packets", and the result is bracketed.
  EXPECT_EQ(VpnProbe::stageText("name: a  b \nsentPackets: 2\n host: r.example \n", "r.example"),
            "[name: ab;sent packets: 2;]");
}

}  // namespace
