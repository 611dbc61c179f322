/*
 * Tests telemetry delivery end to end: the agent's telemetry client runs over a real cached
 * tracker that posts to a loopback collector owned by the test. Time runs on a virtual clock that
 * drives the main queue, and remote properties come from a fake herrik placed in a published fake
 * service container. Each test sets properties and posts the properties-updated notification,
 * queues events, and flushes. It then checks whether the cache file on disk was kept or emptied
 * and what, if anything, reached the collector.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "pemmit-send/CachedTracker.h"
#include "pemmit-send/TelemetryProto.h"
#include "pemmit-send/tests/LoopbackCollector.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "platform/sysinfo/FakeHostFacts.h"
#include "quillet/telemetry/PemmitClient.h"
#include "quillet/testing/FakeHerrik.h"
#include "quillet/testing/FakeServiceContainer.h"

namespace {

using platform::PropertyValue;
using quillet::telemetry::PemmitClient;

// The agent's telemetry client over the real tracker, sending to a collector of the test.
class TelemetryDeliveryTest : public ::testing::Test {
 protected:
  // Members have their initializers run before this body, so `container` and `herrik` already
  // exist here; the container must be published before start() so the client can find its
  // services.
  TelemetryDeliveryTest() {
    container->herrikValue = herrik;
    quillet::ServiceContainer::publish(container);
    start();
    // As the composition root does once the stored configuration is known.
    client->releaseSending();
  }
  // Clears the published container so no later test sees this fixture's fakes.
  void TearDown() override { quillet::ServiceContainer::publish(nullptr); }

  // A client over the cache at `cachePath`, as the agent makes it at start.
  void start() {
    // Callable again after client.reset() to model a restart: the new client reads the same
    // `cachePath`, so events cached by the old client are still there. Unlike the constructor, it
    // does not call releaseSending().
    PemmitClient::Settings settings;
    settings.shortVersion = "5.1";
    settings.bundleVersion = "7";
    settings.cachePath = cachePath;
    PemmitClient::Services services;
    services.defaults = platform::UserDefaults::createWithPath(folder / "suite.plist");
    services.mainQueue = main;
    services.notificationCenter = &center;
    // Keeps the tracker the client asks for in `tracker`, so tests can call waitUntilIdle() on it;
    // a restart replaces it with the new client's tracker.
    services.makeTracker = [this](int environment, const std::string& path, auto installation,
                                  auto product) {
      tracker = ::pemmit::CachedTracker::create(
          environment, path, installation, product,
          pemmit::Deployment{collector.url(), "https://127.0.0.1:1/unused", collector.caFile(),
                             clock, host});
      return tracker;
    };
    // "GUID-9" is the identity the first test later finds in the delivered envelope.
    client = PemmitClient::create(std::move(settings), std::move(services), "GUID-9", "HW");
  }

  pemmit::testing::LoopbackCollector collector;
  platform::testing::TemporaryDirectory folder;
  // Built from `folder`, so it must stay declared after `folder`; members initialize in
  // declaration order.
  const std::string cachePath = folder / "config/pemmit.cache";
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  // Uses `clock`, so it must stay declared after it.
  std::shared_ptr<platform::DispatchQueue> main =
      platform::DispatchQueue::createDriven("main", clock);
  std::shared_ptr<platform::FakeHostFacts> host = std::make_shared<platform::FakeHostFacts>();
  std::shared_ptr<quillet::testing::FakeServiceContainer> container =
      std::make_shared<quillet::testing::FakeServiceContainer>();
  std::shared_ptr<quillet::testing::FakeHerrik> herrik =
      std::make_shared<quillet::testing::FakeHerrik>();
  platform::NotificationCenter center;
  std::shared_ptr<::pemmit::CachedTracker> tracker;
  std::shared_ptr<PemmitClient> client;
};

TEST_F(TelemetryDeliveryTest, EventsStayCachedWhileTheCollectorIsDownAndArriveOnceItIsUp) {
  // Turns on standard event tracking only; sendEnabled is left out of the dictionary.
  herrik->setProperties(PropertyValue::Dictionary{
      {"Common",
       PropertyValue(PropertyValue::Dictionary{
           {"Pemmit", PropertyValue(PropertyValue::Dictionary{
                          {"events", PropertyValue(PropertyValue::Dictionary{
                                         {"standard", PropertyValue(PropertyValue::Dictionary{
                                                          {"trackingEnabled",
                                                           PropertyValue(true)}})}})}})}})}});
  // Setting the properties is not enough on its own; this post on the center given to the client
  // is what the tests rely on for the client to pick up the new values.
  center.post(
      platform::Notification{std::string(quillet::Herrik::propertiesUpdatedNotification()), {}});

  // A 503 reply makes the first delivery fail, so the event has to stay in the cache file.
  collector.setReply({503, {}, "", false});
  client->installEvent();
  bool flushed = false;
  client->flush([&] { flushed = true; });
  ASSERT_TRUE(platform::testing::waitUntil([&] { return flushed; }));
  EXPECT_TRUE(std::filesystem::exists(cachePath));

  // A default reply lets the next flush deliver the cached event, after which the cache file is
  // expected to be gone.
  collector.setReply({});
  flushed = false;
  client->flush([&] { flushed = true; });
  ASSERT_TRUE(platform::testing::waitUntil([&] { return flushed; }));
  EXPECT_FALSE(std::filesystem::exists(cachePath));
  const auto requests = collector.requests();
  ASSERT_FALSE(requests.empty());
  pemmit::proto::Envelope envelope;
  // The last request body must parse as a pemmit envelope holding one record with one event.
  ASSERT_TRUE(envelope.ParseFromString(requests.back().body));
  ASSERT_EQ(envelope.record_size(), 1);
  EXPECT_EQ(envelope.record(0).identity().guid(), "GUID-9");
  ASSERT_EQ(envelope.record(0).event_size(), 1);
  // Expects three type entries on the event, the third being 4.
  EXPECT_EQ(envelope.record(0).event(0).type_size(), 3);
  EXPECT_EQ(envelope.record(0).event(0).type(2), 4);
}

// Builds the property tree Common > Pemmit > {sendEnabled, events > standard > {trackingEnabled,
// maxEnvelopeSizeKB}}. Callers unwrap it with asDictionary() to pass it to setProperties.
PropertyValue pemmitSection(bool sendEnabled) {
  using Dictionary = PropertyValue::Dictionary;
  return PropertyValue(Dictionary{
      {"Common",
       PropertyValue(Dictionary{
           {"Pemmit", PropertyValue(Dictionary{
                          {"sendEnabled", PropertyValue(sendEnabled)},
                          {"events", PropertyValue(Dictionary{
                                         {"standard", PropertyValue(Dictionary{
                                                          {"trackingEnabled", PropertyValue(true)},
                                                          // A cache this small is full at once.
                                                          {"maxEnvelopeSizeKB",
                                                           PropertyValue(1.0)}})}})}})}})}});
}

// Switched off remotely, nothing reaches the collector: not by a flush, not when the
// connection's address changes (every connect and disconnect), not when the cache fills.
TEST_F(TelemetryDeliveryTest, WithSendingSwitchedOffNothingLeavesByAnyPath) {
  const auto configure = [&](bool sendEnabled) {
    herrik->setProperties(*pemmitSection(sendEnabled).asDictionary());
    center.post(
        platform::Notification{std::string(quillet::Herrik::propertiesUpdatedNotification()), {}});
  };

  configure(false);
  // Together with the connect failure below, these 40 heartbeats exceed a 1 KB cache, so the
  // full-cache path is exercised as well.
  for (int i = 0; i < 40; ++i) client->heartBeatEvent();
  client->setRealIPAddress(std::string("198.51.100.7"));
  client->connectFailEvent(1, 5, 1, 0, "corr", std::string("gw.example"), std::nullopt, 1, 50, 0, 0,
                           std::nullopt, std::nullopt);
  // Waits until the work queued by setRealIPAddress and the connect failure has run, so any send
  // it might start happens before the checks.
  client->pingOperationQueue().waitUntilAllOperationsAreFinished();
  bool flushed = false;
  client->flush([&] { flushed = true; });
  // No wait here: with sending off, the test expects the flush completion to run before flush()
  // returns.
  EXPECT_TRUE(flushed);
  // Waits for any delivery the tracker may have started, so an empty request list really means
  // nothing was sent.
  tracker->waitUntilIdle();
  EXPECT_TRUE(collector.requests().empty());
  EXPECT_TRUE(std::filesystem::exists(cachePath));

  // Switched back on, what was kept while off goes out.
  configure(true);
  flushed = false;
  client->flush([&] { flushed = true; });
  ASSERT_TRUE(platform::testing::waitUntil([&] { return flushed; }));
  EXPECT_FALSE(collector.requests().empty());
}

// The stored configuration that switched sending off still holds after a restart: the
// new client's first address change, before that configuration is applied, sends nothing.
TEST_F(TelemetryDeliveryTest, ARestartSendsNothingKeptWhileSendingWasOff) {
  // `herrik` is a fixture member, so this sendEnabled=false stays in place across the restart
  // below.
  herrik->setProperties(*pemmitSection(false).asDictionary());
  center.post(
      platform::Notification{std::string(quillet::Herrik::propertiesUpdatedNotification()), {}});
  for (int i = 0; i < 10; ++i) client->heartBeatEvent();
  tracker->waitUntilIdle();
  ASSERT_TRUE(std::filesystem::exists(cachePath));

  // Drops the first client; start() then builds a new client and tracker over the same cache file.
  client.reset();
  start();
  tracker->waitUntilIdle();
  EXPECT_TRUE(collector.requests().empty());
  // Runs whatever the new client queued on the main queue before the configuration is announced.
  main->drain();

  // The stored configuration is announced, then known.
  center.post(
      platform::Notification{std::string(quillet::Herrik::propertiesUpdatedNotification()), {}});
  // The release happens only after the notification, in the order the composition root follows, so
  // the first address change meets a client that already knows sending is off.
  client->releaseSending();
  client->setRealIPAddress(std::string("198.51.100.7"));
  bool flushed = false;
  client->flush([&] { flushed = true; });
  // Expected to complete synchronously here as well, since sending is still off.
  EXPECT_TRUE(flushed);
  tracker->waitUntilIdle();
  EXPECT_TRUE(collector.requests().empty());
  EXPECT_TRUE(std::filesystem::exists(cachePath));
}

}  // namespace
