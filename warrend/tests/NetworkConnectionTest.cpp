/*
 * Tests the watcher that reports a network service's connection status to a delegate. Creation
 * refuses bad identifiers and reports the current status before it returns; afterwards only
 * changes are forwarded, including those written to the connection status store from outside.
 * RecordingDelegate keeps every status under a mutex and wakes waiters, because reports from
 * file-system events arrive on another thread. putServiceInForce must run before creation for the
 * service to be known; an identifier not in force reports -1.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/netconfig/ConnectionStatusStore.h"
#include "platform/netconfig/Preferences.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "warrend/NetworkConnection.h"

namespace warrend {
namespace {

using platform::netconfig::ConnectionStatusStore;

// The same identifier names the service in the preferences and in the status store.
constexpr const char* kService = "7D0C3B4E-2A51-4F86-9B1E-5C2D8E0F4A13";

class RecordingDelegate : public NetworkConnectionDelegate {
 public:
  void networkConnectionStatusChanged(std::int32_t status) override {
    std::lock_guard lock(mutex_);
    statuses_.push_back(status);
    changed_.notify_all();
  }
  std::vector<std::int32_t> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  // Real file-system events deliver these; the deadline only guards against a hang.
  std::vector<std::int32_t> waitForLast(std::int32_t status) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20),
                      [&] { return !statuses_.empty() && statuses_.back() == status; });
    return statuses_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int32_t> statuses_;
};

class NetworkConnectionTest : public ::testing::Test {
 protected:
  // Writes and applies a preferences entry for the service, so a watcher created afterwards finds
  // it in force.
  void putServiceInForce() {
    auto preferences = platform::netconfig::Preferences::create("test");
    preferences->setValue(
        "NetworkServices",
        platform::PropertyValue::Dictionary{
            {kService, platform::PropertyValue::Dictionary{{"UserDefinedName", "Quellmoor"}}}});
    preferences->commit();
    preferences->apply();
  }

  platform::testing::TemporaryRoot root_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

// An empty identifier and one containing a slash both fail and are logged with the identifier, and
// the delegate is never called.
TEST_F(NetworkConnectionTest, RefusedServiceIsLoggedAndMakesNoWatcher) {
  platform::LogCapture log;
  EXPECT_FALSE(NetworkConnection::create("", delegate_));
  EXPECT_FALSE(NetworkConnection::create("a/b", delegate_));
  EXPECT_TRUE(log.contains("Failed to create connection reference to service UUID "));
  EXPECT_TRUE(log.contains("Failed to create connection reference to service UUID a/b"));
  EXPECT_TRUE(delegate_->statuses().empty());
}

// The stored status 2 reaches the delegate during create. A second watcher for an identifier
// missing from the preferences then adds -1 to the same delegate.
TEST_F(NetworkConnectionTest, FirstReportHappensBeforeCreationReturns) {
  putServiceInForce();
  ConnectionStatusStore::write(kService, 2);
  const auto watcher = NetworkConnection::create(kService, delegate_);
  ASSERT_TRUE(watcher);
  EXPECT_EQ(delegate_->statuses(), std::vector<std::int32_t>{2});
  EXPECT_EQ(watcher->status(), 2);
  EXPECT_EQ(watcher->serviceUUID(), kService);

  const auto unknown = NetworkConnection::create("not-in-force", delegate_);
  EXPECT_EQ(delegate_->statuses(), (std::vector<std::int32_t>{2, -1}));
}

// Trace: 0, 1, 1, 2 reports 0, 1, 2, because the repeated 1 is dropped. After the identifier is
// cleared, both 2 and 3 map to -1, which is reported once.
TEST_F(NetworkConnectionTest, OnlyChangesReachTheDelegate) {
  putServiceInForce();
  const auto watcher = NetworkConnection::create(kService, delegate_);
  watcher->connectionCallBack(0);
  watcher->connectionCallBack(1);
  watcher->connectionCallBack(1);
  watcher->connectionCallBack(2);
  // Without a service identifier every status counts as invalid.
  watcher->setServiceUUID("");
  watcher->connectionCallBack(2);
  watcher->connectionCallBack(3);
  EXPECT_EQ(delegate_->statuses(), (std::vector<std::int32_t>{0, 1, 2, -1}));

  // A delegate that is gone is simply not told.
  watcher->setDelegate({});
  watcher->setServiceUUID(kService);
  watcher->connectionCallBack(3);
  EXPECT_EQ(watcher->status(), 3);
}

// Only the first and last reports are checked: 0 from creation, then 2. Whether 1 arrives as a
// separate event depends on how the file events are delivered.
TEST_F(NetworkConnectionTest, ChangesMadeByTheConnectionEngineArriveOnTheWatchersQueue) {
  putServiceInForce();
  const auto watcher = NetworkConnection::create(kService, delegate_);
  ConnectionStatusStore::write(kService, 1);
  ConnectionStatusStore::write(kService, 2);
  const auto statuses = delegate_->waitForLast(2);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), 0);
  EXPECT_EQ(statuses.back(), 2);
  EXPECT_EQ(watcher->status(), 2);
}

}  // namespace
}  // namespace warrend
