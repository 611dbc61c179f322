#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/netconfig/ConnectionStatusStore.h"
#include "platform/netconfig/ServiceConnection.h"
#include "platform/netconfig/tests/NetconfigTestSupport.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace platform::netconfig {
namespace {

using platform::testing::TemporaryRoot;
using testing::Arrivals;
using testing::drainUntil;

constexpr const char* kService = "0C9A3E55-7B1D-4E0B-8F57-3F0D1B2A6C4E";

class ServiceConnectionTest : public ::testing::Test {
 protected:
  TemporaryRoot root_;
  std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::create("networkConnection.test");
};

TEST_F(ServiceConnectionTest, RefusesIdentifiersThatCannotNameAService) {
  const auto ignore = [](std::int32_t) {};
  EXPECT_FALSE(ServiceConnection::create("", ignore));
  EXPECT_FALSE(ServiceConnection::create("../x", ignore));
  EXPECT_FALSE(ServiceConnection::create(kService, nullptr));
  EXPECT_TRUE(ServiceConnection::create(kService, ignore));
}

TEST_F(ServiceConnectionTest, ReportsEveryChangeFromAnyWriterOnTheQueueOnce) {
  Arrivals<std::int32_t> reported;
  const auto connection = ServiceConnection::create(kService, [&](std::int32_t status) {
    EXPECT_TRUE(queue_->isCurrent());
    reported.add(status);
  });
  EXPECT_EQ(connection->status(), kConnectionInvalid);
  ASSERT_FALSE(connection->setDispatchQueue(queue_));

  testing::putInForce({kService});
  ASSERT_EQ(reported.waitFor(1), std::vector<std::int32_t>{kConnectionDisconnected});
  ConnectionStatusStore::write(kService, kConnectionConnecting);
  ASSERT_EQ(reported.waitFor(2).back(), kConnectionConnecting);
  // The same status again is no change; the next different one is reported next.
  ConnectionStatusStore::write(kService, kConnectionConnecting);
  ConnectionStatusStore::write(kService, kConnectionConnected);
  ASSERT_EQ(reported.waitFor(3).back(), kConnectionConnected);
  EXPECT_EQ(connection->status(), kConnectionConnected);

  testing::putInForce({});
  EXPECT_EQ(reported.waitFor(4),
            (std::vector<std::int32_t>{kConnectionDisconnected, kConnectionConnecting,
                                       kConnectionConnected, kConnectionInvalid}));
}

TEST_F(ServiceConnectionTest, CallbackMayEndItsOwnConnection) {
  testing::putInForce({kService});
  Arrivals<std::int32_t> reported;
  std::unique_ptr<ServiceConnection> connection;
  connection = ServiceConnection::create(kService, [&](std::int32_t status) {
    connection.reset();
    reported.add(status);
  });
  ASSERT_FALSE(connection->setDispatchQueue(queue_));
  ConnectionStatusStore::write(kService, kConnectionConnected);
  EXPECT_EQ(reported.waitFor(1), std::vector<std::int32_t>{kConnectionConnected});
  queue_->sync([] {});
  EXPECT_FALSE(connection);
}

TEST_F(ServiceConnectionTest, ReadsABurstOfChangesAFewTimesAndDeliversTheLast) {
  constexpr int kRenames = 200;
  // A read or two per burst, with room for a watcher that lags behind it.
  constexpr std::size_t kFewReads = 8;
  testing::putInForce({kService});
  ASSERT_FALSE(ConnectionStatusStore::write(kService, kConnectionConnecting));

  // A driven queue runs nothing until drained: it is held while the burst comes, and
  // every read the connection queued counts in what drain() ran.
  const auto queue = DispatchQueue::createDriven("serviceConnection.driven");
  std::vector<std::int32_t> reported;
  std::function<void()> onReport;
  const auto connection = ServiceConnection::create(kService, [&](std::int32_t status) {
    reported.push_back(status);
    if (onReport) std::exchange(onReport, nullptr)();
  });
  ASSERT_FALSE(connection->setDispatchQueue(queue));

  // Another member of the group renaming the status away and back changes nothing in
  // the end; only the last write does.
  testing::RenameBurst renames(std::filesystem::path(ConnectionStatusStore::folder()) / kService);
  const auto burst = [&](std::int32_t last) {
    renames.run(kRenames, [&] { ASSERT_FALSE(ConnectionStatusStore::write(kService, last)); });
  };

  // The burst while the queue is held.
  burst(kConnectionConnected);
  EXPECT_LE(drainUntil(*queue, [&] { return reported.size() == 1; }), kFewReads);
  ASSERT_EQ(reported, std::vector<std::int32_t>{kConnectionConnected});

  // The burst while a read is in progress, from its callback: news that arrive after the
  // read started must lead to one more read.
  onReport = [&] { burst(kConnectionConnected); };
  ASSERT_FALSE(ConnectionStatusStore::write(kService, kConnectionDisconnecting));
  EXPECT_LE(drainUntil(*queue, [&] { return reported.size() == 3; }), kFewReads);
  EXPECT_EQ(reported, (std::vector<std::int32_t>{kConnectionConnected, kConnectionDisconnecting,
                                                 kConnectionConnected}));
  EXPECT_EQ(connection->status(), kConnectionConnected);
}

}  // namespace
}  // namespace platform::netconfig
