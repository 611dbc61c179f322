#include <gtest/gtest.h>

#include "platform/netconfig/ConnectionStatusStore.h"
#include "platform/netconfig/ServiceConnection.h"
#include "platform/netconfig/tests/NetconfigTestSupport.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace platform::netconfig {
namespace {

using platform::testing::TemporaryRoot;
using testing::Arrivals;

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

}  // namespace
}  // namespace platform::netconfig
