/*
 * Tests CachedTracker end to end against a LoopbackCollector on this machine, with a virtual clock
 * and fake host facts: tracked events are written to the cache file, and flush posts them and
 * deletes the file once the collector accepts. makeTracker sets the identity, VPN name and herrik
 * record that the first test then finds in the posted records.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>

#include "pemmit-send/CachedTracker.h"
#include "pemmit-send/TelemetryProto.h"
#include "pemmit-send/tests/LoopbackCollector.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "platform/sysinfo/FakeHostFacts.h"

namespace pemmit {
namespace {

using platform::FakeHostFacts;
using platform::PropertyValue;
using platform::VirtualClock;
using namespace platform::pemmit;

class CachedTrackerTest : public ::testing::Test {
 protected:
  std::shared_ptr<CachedTracker> makeTracker(std::string url) {
    PemmitProduct product;
    product.code = 80;
    product.versionApp = "5.1";
    product.build = 1234;
    product.lang = "en-us";
    auto tracker = CachedTracker::create(0, cachePath_, PemmitInstallation{}, product,
                                         Deployment{std::move(url), "https://127.0.0.1:1/unused",
                                                    collector_.caFile(), clock_, host_});
    tracker->setIdentity({"GUID-1", std::nullopt});
    tracker->setVpn({std::string("vpn-7")});
    tracker->setHerrik(PemmitHerrikRecord{11, "base", 4});
    return tracker;
  }
  // flush reports through a callback; waitUntilIdle makes sure the tracker's work has finished,
  // and a callback that never ran counts as not delivered.
  bool flush(CachedTracker& tracker) {
    std::optional<bool> delivered;
    tracker.flush([&](bool ok) { delivered = ok; });
    tracker.waitUntilIdle();
    return delivered.value_or(false);
  }

  testing::LoopbackCollector collector_;
  platform::testing::TemporaryDirectory folder_;
  std::string cachePath_ = folder_ / "config/pemmit.cache";
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<FakeHostFacts> host_ = std::make_shared<FakeHostFacts>();
};

TEST_F(CachedTrackerTest, EventsStayCachedWhileTheCollectorIsDownAndLeaveOnceItIsUp) {
  // A 500 reply makes the first flush fail, so the events must stay in the cache file.
  collector_.setReply({500, {}, "", false});
  const auto tracker = makeTracker(collector_.url());
  tracker->trackEvent("13.4.1", PropertyValue::Data{1, 2, 3}, {{"updateChannel", "Standard"}});
  PemmitActivity activity;
  activity.sessionId = "S-1";
  activity.category = "OpenUI";
  activity.action = "Click";
  activity.view = "MenuBar";
  tracker->trackActivity("5.1", activity);
  EXPECT_FALSE(flush(*tracker));
  EXPECT_TRUE(std::filesystem::exists(cachePath_));

  // The default reply lets the second flush deliver.
  collector_.setReply({});
  EXPECT_TRUE(flush(*tracker));
  EXPECT_FALSE(std::filesystem::exists(cachePath_));

  const auto requests = collector_.requests();
  // Both the refused and the accepted post are parsed, so every request body must be a whole
  // Envelope.
  ASSERT_GE(requests.size(), 2u);
  ::pemmit::proto::Envelope envelope;
  bool sawStandard = false;
  for (const auto& request : requests) {
    ASSERT_TRUE(envelope.ParseFromString(request.body));
    for (const auto& record : envelope.record()) {
      EXPECT_EQ(record.identity().guid(), "GUID-1");
      EXPECT_EQ(record.identity().vpn_name(), "vpn-7");
      EXPECT_EQ(record.product().code(), 80);
      for (const auto& event : record.event()) {
        // Only events with three type numbers, as "13.4.1" has, are checked in detail.
        if (event.type_size() != 3) continue;
        sawStandard = true;
        EXPECT_EQ(event.blob(), std::string("\x01\x02\x03", 3));
        bool channel = false;
        bool herrik = false;
        for (const auto& param : event.params()) {
          channel = channel || (param.key() == "updateChannel" && param.value() == "Standard");
          // herrikName = base comes from setHerrik, not from the event's own parameters.
          herrik = herrik || (param.key() == "herrikName" && param.value() == "base");
        }
        EXPECT_TRUE(channel);
        EXPECT_TRUE(herrik);
      }
    }
  }
  // Keeps the test from passing when no matching event was posted at all.
  EXPECT_TRUE(sawStandard);
}

TEST_F(CachedTrackerTest, CacheSettingsAreKeptAndAnInvalidEventNameIsDropped) {
  const auto tracker = makeTracker(collector_.url());
  tracker->setStandardCache({7, 3, 65536});
  EXPECT_EQ(tracker->standardCache(), (PemmitCacheSettings{7, 3, 65536}));
  // The hardware id comes from FakeHostFacts.
  EXPECT_EQ(tracker->identity().hwid, "00112233-4455-6677-8899-AABBCCDDEEFF");

  // An invalid name is dropped before anything is cached, so once the tracker is idle no cache
  // file exists.
  tracker->trackEvent("not an event", std::nullopt, {});
  tracker->waitUntilIdle();
  EXPECT_FALSE(std::filesystem::exists(cachePath_));
}

}  // namespace
}  // namespace pemmit
