/*
 * Exercises EventsCounter::makeSessionEvent, which builds a session event dictionary from an
 * optional error, a location, a connection counter, an optional state word and a fake VPN
 * connection, then hands it to a completion. The status table shows the precedence. A
 * captive-portal error gives "hotspotAuthorization" and any other error gives "error". Otherwise a
 * known state word is used. After that the connection's reconnecting, connecting and connected
 * flags decide. The rest check the archived error, mode, kill switch and email fields, and that a
 * missing location is fetched from the connection before completing.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/archive/ErrorArchive.h"
#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/telemetry/EventsCounter.h"
#include "quillet/testing/FakeAccountSignInService.h"
#include "quillet/testing/FakeKillSwitch.h"
#include "quillet/testing/FakeVpnConnection.h"

namespace {

using platform::PropertyValue;
using quillet::HalcyraErrorDomain;
using quillet::telemetry::EventsCounter;

class EventsCounterTest : public ::testing::Test {
 protected:
  EventsCounterTest() {
    // The kill switch fake is attached so the event can read "killSwitchActive" from the
    // connection, which reports false here.
    connection_->killSwitchValue = killSwitch_;
    // Gives the connection a connected time; the table expects "whenConnected" only in the row
    // whose status comes out "connected".
    connection_->connectedTimeValue = 1700;
  }
  PropertyValue::Dictionary make(platform::OptionalError error, std::optional<std::string> state,
                                 std::shared_ptr<const quillet::HLCLocation> location =
                                     quillet::HLCLocation::create("nl.example", "nl")) {
    std::optional<PropertyValue::Dictionary> made;
    counter_.makeSessionEvent(
        std::move(error), std::move(location), 3, std::move(state),
        [&](PropertyValue::Dictionary event) { made = std::move(event); }, connection_);
    // With a location passed in, the completion must already have run by the time makeSessionEvent
    // returns.
    EXPECT_TRUE(made);
    return made.value_or(PropertyValue::Dictionary{});
  }

  std::shared_ptr<quillet::testing::FakeAccountSignInService> account_ =
      std::make_shared<quillet::testing::FakeAccountSignInService>();
  std::shared_ptr<quillet::testing::FakeVpnConnection> connection_ =
      std::make_shared<quillet::testing::FakeVpnConnection>();
  std::shared_ptr<quillet::testing::FakeKillSwitch> killSwitch_ =
      std::make_shared<quillet::testing::FakeKillSwitch>();
  EventsCounter counter_{account_};
};

TEST_F(EventsCounterTest, StatusComesFromTheErrorTheStateWordOrTheConnection) {
  struct Case {
    const char* name;
    platform::OptionalError error;
    std::optional<std::string> state;
    bool connected, connecting, reconnecting;
    const char* status;
    bool whenConnected;
  };
  // "unknown word" shows that "error" is not taken as a state word, so the connecting flag
  // decides. "reconnecting first" shows reconnecting beats connecting when both are set.
  const Case cases[] = {
      {"portal", HalcyraErrorDomain::make(HalcyraErrorDomain::kCaptivePortal), std::nullopt, true,
       false, false, "hotspotAuthorization", false},
      {"other error", HalcyraErrorDomain::make(HalcyraErrorDomain::kConnectFailed), "connected",
       false, false, false, "error", false},
      {"word wins", std::nullopt, "connected", false, false, false, "connected", true},
      {"unknown word", std::nullopt, "error", false, true, false, "connecting", false},
      {"reconnecting first", std::nullopt, std::nullopt, false, true, true, "reconnecting", false},
      {"nothing", std::nullopt, std::nullopt, false, false, false, "disconnected", false},
  };
  // One counter serves all six cases, so "eventId" must rise by one per event: 1 for "portal"
  // through 6 for "nothing".
  std::int64_t expectedId = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connection_->connected().setValue(c.connected);
    connection_->connecting().setValue(c.connecting);
    connection_->reconnectingValue = c.reconnecting;
    const auto event = make(c.error, c.state);
    EXPECT_EQ(event.at("eventId").asInteger(), ++expectedId);
    EXPECT_EQ(*event.at("vpnStatus").asString(), c.status);
    EXPECT_EQ(event.count("whenConnected"), c.whenConnected ? 1u : 0u);
    EXPECT_EQ(event.count("error"), c.error ? 1u : 0u);
    EXPECT_EQ(event.at("connectionCounter").asInteger(), 3);
  }
}

TEST_F(EventsCounterTest, CarriesTheArchivedErrorModeKillSwitchAndEmail) {
  connection_->lastConnectionModeValue = "optimal";
  account_->accountPrimaryEmailValue = "user@example.org";
  const auto event =
      make(HalcyraErrorDomain::make(HalcyraErrorDomain::kConnectFailed, "no"), std::nullopt);

  const auto* data = event.at("error").asData();
  ASSERT_TRUE(data);
  // The error travels as archived bytes; unarchiving them must give back the kConnectFailed code.
  const auto error = platform::ErrorArchive::unarchive(std::string(data->begin(), data->end()));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, HalcyraErrorDomain::kConnectFailed);
  EXPECT_EQ(*event.at("lastConnectionMode").asString(), "optimal");
  EXPECT_EQ(event.at("killSwitchActive").asBool(), false);
  EXPECT_EQ(*event.at("email").asString(), "user@example.org");
  // The location's "key" is the second argument of the helper's default location, "nl".
  EXPECT_EQ(*event.at("location").asDictionary()->at("key").asString(), "nl");
}

TEST_F(EventsCounterTest, WithoutALocationAsksTheConnectionAndStillCompletes) {
  std::optional<PropertyValue::Dictionary> made;
  counter_.makeSessionEvent(
      std::nullopt, nullptr, 0, std::nullopt,
      [&](PropertyValue::Dictionary event) { made = std::move(event); }, connection_);
  // With no location, the event waits for the connection's current-location answer instead of
  // completing at once.
  EXPECT_FALSE(made);
  // An empty answer still completes the event, just without "location". Nothing is set on the
  // fakes, so "email" and "lastConnectionMode" are left out too.
  connection_->currentLocationAnswer.completeNext(nullptr, nullptr);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->count("location"), 0u);
  EXPECT_EQ(made->count("email"), 0u);
  EXPECT_EQ(made->count("lastConnectionMode"), 0u);
}

}  // namespace
