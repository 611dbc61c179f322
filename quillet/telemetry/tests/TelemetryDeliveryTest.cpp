#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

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
TEST(TelemetryDeliveryTest, EventsStayCachedWhileTheCollectorIsDownAndArriveOnceItIsUp) {
  pemmit::testing::LoopbackCollector collector;
  platform::testing::TemporaryDirectory folder;
  const std::string cachePath = folder / "config/pemmit.cache";
  auto clock = std::make_shared<platform::VirtualClock>();
  auto main = platform::DispatchQueue::createDriven("main", clock);
  auto host = std::make_shared<platform::FakeHostFacts>();
  auto container = std::make_shared<quillet::testing::FakeServiceContainer>();
  auto herrik = std::make_shared<quillet::testing::FakeHerrik>();
  container->herrikValue = herrik;
  quillet::ServiceContainer::publish(container);
  platform::NotificationCenter center;
  std::shared_ptr<::pemmit::CachedTracker> tracker;

  PemmitClient::Settings settings;
  settings.shortVersion = "5.1";
  settings.bundleVersion = "7";
  settings.cachePath = cachePath;
  PemmitClient::Services services;
  services.defaults = platform::UserDefaults::createWithPath(folder / "suite.plist");
  services.mainQueue = main;
  services.notificationCenter = &center;
  services.makeTracker = [&](int environment, const std::string& path, auto installation,
                             auto product) {
    tracker = ::pemmit::CachedTracker::create(
        environment, path, installation, product,
        pemmit::Deployment{collector.url(), "https://127.0.0.1:1/unused", collector.caFile(), clock,
                           host});
    return tracker;
  };
  const auto client =
      PemmitClient::create(std::move(settings), std::move(services), "GUID-9", "HW");
  herrik->setProperties(PropertyValue::Dictionary{
      {"Common",
       PropertyValue(PropertyValue::Dictionary{
           {"Pemmit", PropertyValue(PropertyValue::Dictionary{
                          {"events", PropertyValue(PropertyValue::Dictionary{
                                         {"standard", PropertyValue(PropertyValue::Dictionary{
                                                          {"trackingEnabled",
                                                           PropertyValue(true)}})}})}})}})}});
  center.post(
      platform::Notification{std::string(quillet::Herrik::propertiesUpdatedNotification()), {}});

  collector.setReply({503, {}, "", false});
  client->installEvent();
  bool flushed = false;
  client->flush([&] { flushed = true; });
  ASSERT_TRUE(platform::testing::waitUntil([&] { return flushed; }));
  EXPECT_TRUE(std::filesystem::exists(cachePath));

  collector.setReply({});
  flushed = false;
  client->flush([&] { flushed = true; });
  ASSERT_TRUE(platform::testing::waitUntil([&] { return flushed; }));
  EXPECT_FALSE(std::filesystem::exists(cachePath));
  const auto requests = collector.requests();
  ASSERT_FALSE(requests.empty());
  pemmit::proto::Envelope envelope;
  ASSERT_TRUE(envelope.ParseFromString(requests.back().body));
  ASSERT_EQ(envelope.record_size(), 1);
  EXPECT_EQ(envelope.record(0).identity().guid(), "GUID-9");
  ASSERT_EQ(envelope.record(0).event_size(), 1);
  EXPECT_EQ(envelope.record(0).event(0).type_size(), 3);
  EXPECT_EQ(envelope.record(0).event(0).type(2), 4);
  quillet::ServiceContainer::publish(nullptr);
}

}  // namespace
