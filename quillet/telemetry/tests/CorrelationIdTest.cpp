/*
 * Checks that CorrelationId builds each id from the installation identifier in upper case, a dash
 * and a counter kept in the user defaults under kEventNumberKey. The counter is raised before use,
 * so a fresh store yields 1. A new instance carries on from the stored value. Concurrent callers
 * never get the same number.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/telemetry/CorrelationId.h"
#include "quillet/testing/FakeIdentityProviding.h"

namespace {

using quillet::telemetry::CorrelationId;

class CorrelationIdTest : public ::testing::Test {
 protected:
  CorrelationIdTest() {
    // Identity is fixed so every expected id begins with this UUID in upper case.
    identity_->installationIdentifierValue =
        *platform::Uuid::fromString("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
  }
  platform::testing::TemporaryDirectory folder_;
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(folder_ / "suite.plist");
  std::shared_ptr<quillet::testing::FakeIdentityProviding> identity_ =
      std::make_shared<quillet::testing::FakeIdentityProviding>();
};

TEST_F(CorrelationIdTest, ContinuesTheStoredCounterAcrossInstances) {
  EXPECT_EQ(CorrelationId(identity_, defaults_).generate(),
            "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9-1");
  // Storing 41 by hand stands in for an earlier run; the next instance must read it and hand out
  // 42.
  defaults_->setObject(platform::PropertyValue(std::int64_t{41}), CorrelationId::kEventNumberKey);
  CorrelationId restarted(identity_, defaults_);
  EXPECT_EQ(restarted.generate(), "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9-42");
  EXPECT_EQ(defaults_->integerForKey(CorrelationId::kEventNumberKey), 42);
}

TEST_F(CorrelationIdTest, ConcurrentCallersNeverShareANumber) {
  CorrelationId ids(identity_, defaults_);
  std::vector<std::vector<std::string>> taken(4);
  std::vector<std::thread> threads;
  for (auto& mine : taken) {
    threads.emplace_back([&ids, &mine] {
      for (int i = 0; i < 50; ++i) mine.push_back(ids.generate());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> unique;
  for (const auto& mine : taken) unique.insert(mine.begin(), mine.end());
  // Four threads taking 50 ids each give 200 distinct ids, and the stored counter ends at 200, so
  // no increment was lost.
  EXPECT_EQ(unique.size(), 200u);
  EXPECT_EQ(defaults_->integerForKey(CorrelationId::kEventNumberKey), 200);
}

}  // namespace
