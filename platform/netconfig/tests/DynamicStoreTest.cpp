#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "platform/netconfig/DynamicStore.h"
#include "platform/netconfig/NetworkState.h"
#include "platform/netconfig/Preferences.h"
#include "platform/netconfig/tests/NetconfigTestSupport.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace platform::netconfig {
namespace {

using platform::testing::TemporaryRoot;
using testing::Arrivals;
using testing::drainUntil;

constexpr const char* kPattern = "Setup:/Network/Service/[^/]+";

// Applies services given as identifier, user-defined name and the server of their
// IPsec entity.
void applyServices(const std::vector<std::array<std::string, 3>>& services) {
  PropertyValue::Dictionary all;
  for (const auto& [id, name, server] : services) {
    all.emplace(id, PropertyValue::Dictionary{
                        {"UserDefinedName", name},
                        {"IPSec", PropertyValue::Dictionary{{"RemoteAddress", server}}}});
  }
  auto preferences = Preferences::create("test");
  preferences->setValue("NetworkServices", std::move(all));
  ASSERT_FALSE(preferences->commit());
  ASSERT_FALSE(preferences->apply());
}

class DynamicStoreTest : public ::testing::Test {
 protected:
  TemporaryRoot root_;
  std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::create("dynamicStore.test");
};

TEST_F(DynamicStoreTest, ListsServiceKeysByPatternWithTheirValues) {
  applyServices({{"B", "Second", "192.0.2.2"}, {"A", "First", "192.0.2.1"}});
  const auto store = DynamicStore::create("test", [](const auto&) {});
  ASSERT_TRUE(store);

  EXPECT_EQ(store->copyKeyList(kPattern),
            (std::vector<std::string>{"Setup:/Network/Service/A", "Setup:/Network/Service/B"}));
  EXPECT_EQ(store->copyKeyList("Setup:/Network/Service/A/.*"),
            std::vector<std::string>{"Setup:/Network/Service/A/IPSec"});
  EXPECT_EQ(*store->value("Setup:/Network/Service/B")->at("UserDefinedName").asString(), "Second");
  EXPECT_FALSE(store->value("Setup:/Network/Service/C"));

  EXPECT_TRUE(store->copyKeyList("[").empty());
  EXPECT_FALSE(store->setNotificationKeys({}, {"["}));
}

TEST_F(DynamicStoreTest, ReportsOnlyTheChangedKeysAskedFor) {
  applyServices({{"A", "First", "192.0.2.1"}, {"B", "Second", "192.0.2.2"}});
  Arrivals<std::vector<std::string>> reported;
  const auto store = DynamicStore::create("test", [&](const std::vector<std::string>& keys) {
    EXPECT_TRUE(queue_->isCurrent());
    reported.add(keys);
  });
  ASSERT_TRUE(store->setNotificationKeys({}, {kPattern}));
  ASSERT_FALSE(store->setDispatchQueue(queue_));

  // An entity is below the pattern: its change alone is not reported, so the first
  // report holds the later changes.
  applyServices({{"A", "First", "192.0.2.9"}, {"B", "Second", "192.0.2.2"}});
  applyServices({{"A", "First renamed", "192.0.2.9"}, {"C", "Third", "192.0.2.3"}});
  EXPECT_EQ(reported.waitFor(1).front(),
            (std::vector<std::string>{"Setup:/Network/Service/A", "Setup:/Network/Service/C",
                                      "Setup:/Network/Service/B"}));
}

// A store stopped while its read waits on a queue that nobody runs any more: a callback
// that holds that very queue must not keep it, and all it holds, alive for good.
TEST_F(DynamicStoreTest, AStoppedStoreLetsGoOfItsCallbackWhileAReadStillWaits) {
  applyServices({{"A", "First", "192.0.2.1"}});
  auto held = DispatchQueue::createDriven("dynamicStore.held");
  const std::weak_ptr<DispatchQueue> heldSeen = held;
  auto store = DynamicStore::create("test", [held](const auto&) { held->async([] {}); });
  ASSERT_TRUE(store->setNotificationKeys({}, {kPattern}));
  ASSERT_FALSE(store->setDispatchQueue(held));
  // A second store on a running queue shows when the change has reached the watchers.
  Arrivals<std::vector<std::string>> seen;
  const auto probe =
      DynamicStore::create("probe", [&](const std::vector<std::string>& keys) { seen.add(keys); });
  ASSERT_TRUE(probe->setNotificationKeys({}, {kPattern}));
  ASSERT_FALSE(probe->setDispatchQueue(queue_));

  applyServices({{"A", "Renamed", "192.0.2.1"}});
  seen.waitFor(1);
  store.reset();
  held.reset();
  EXPECT_TRUE(heldSeen.expired());
}

TEST_F(DynamicStoreTest, ReadsABurstOfChangesAFewTimesAndDeliversTheLast) {
  constexpr int kRenames = 200;
  // A read or two per burst, with room for a watcher that lags behind it.
  constexpr std::size_t kFewReads = 8;
  NetworkState onWiFi = NetworkState::laptop();
  onWiFi.joinWiFi("Home", 4);
  NetworkState onEthernet = NetworkState::laptop();
  onEthernet.useEthernetOnly();
  ASSERT_FALSE(onWiFi.store());

  // A driven queue runs nothing until drained: it is held while the burst comes, and
  // every read the store queued counts in what drain() ran.
  const auto queue = DispatchQueue::createDriven("dynamicStore.driven");
  std::vector<std::vector<std::string>> reported;
  std::function<void()> onReport;
  const auto store = DynamicStore::create("test", [&](const std::vector<std::string>& keys) {
    reported.push_back(keys);
    if (onReport) std::exchange(onReport, nullptr)();
  });
  ASSERT_TRUE(store->setNotificationKeys({NetworkState::kGlobalIPv4Key}, {}));
  ASSERT_FALSE(store->setDispatchQueue(queue));

  // Renames of the state away and back change no key in the end; only the last write
  // changes the one asked for, so a report after the burst shows the last state read.
  testing::RenameBurst renames(NetworkState::path());
  const auto burst = [&](const NetworkState& last) {
    renames.run(kRenames, [&] { ASSERT_FALSE(last.store()); });
  };
  const std::vector<std::string> primaryChanged{NetworkState::kGlobalIPv4Key};

  // The burst while the queue is held.
  burst(onEthernet);
  EXPECT_LE(drainUntil(*queue, [&] { return reported.size() == 1; }), kFewReads);
  ASSERT_EQ(reported, std::vector<std::vector<std::string>>{primaryChanged});

  // The burst while a read is in progress, from its report: news that arrive after the
  // read started must lead to one more read.
  onReport = [&] { burst(onEthernet); };
  ASSERT_FALSE(onWiFi.store());
  EXPECT_LE(drainUntil(*queue, [&] { return reported.size() == 3; }), kFewReads);
  EXPECT_EQ(reported, std::vector(3, primaryChanged));
  EXPECT_EQ(store->value(NetworkState::kGlobalIPv4Key)->at(NetworkState::kPrimaryInterfaceProperty),
            PropertyValue("en1"));
}

}  // namespace
}  // namespace platform::netconfig
