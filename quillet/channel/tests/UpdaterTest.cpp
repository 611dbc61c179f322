/*
 * Tests Updater's beta-channel state against a strict mock of the service proxy, answering each
 * asynchronous reply by hand. Each test builds the updater through makeUpdater, which keeps the
 * completion of the query made at creation and observes betaChannel(), appending every (new, old)
 * pair to changes_. Tests then fire the saved completions with values or kRefused and check the
 * observable, the caller's result, the notifications and the logger's lines. Because the mock is
 * strict, every service call a step causes must be expected before that step runs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/RecordingLogger.h"
#include "quillet/channel/Updater.h"
#include "quillet/channel/tests/MockServiceProxy.h"
#include "quillet/core/HalcyraErrorDomain.h"

namespace quillet {
namespace {

using ::testing::_;
using ::testing::SaveArg;
using ::testing::StrictMock;

// A service failure whose description is the text the failed-query test expects after the log
// message's prefix.
const platform::Error kRefused = HalcyraErrorDomain::make(
    HalcyraErrorDomain::kServiceFailure, "Error Domain=NSPOSIXErrorDomain Code=111");

class UpdaterTest : public ::testing::Test {
 protected:
  // An updater whose first query is still out; `pendingQuery_` answers it.
  std::shared_ptr<Updater> makeUpdater() {
    // The expectation must come before create(), since creation sends the first query; SaveArg
    // keeps its completion so the test picks when and how it is answered.
    EXPECT_CALL(*service_, betaChannelWithCompletionHandler(_))
        .WillOnce(SaveArg<0>(&pendingQuery_));
    auto updater = Updater::create(service_, logger_);
    // Observing starts only after create() returns, so changes_ holds just what later replies
    // cause.
    observation_ = updater->betaChannel().observe(
        [this](bool newValue, bool oldValue) { changes_.emplace_back(newValue, oldValue); });
    return updater;
  }

  std::shared_ptr<StrictMock<testing::MockServiceProxy>> service_ =
      std::make_shared<StrictMock<testing::MockServiceProxy>>();
  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  ServiceProxyProtocol::BetaChannelCompletion pendingQuery_;
  std::shared_ptr<Observable<bool>::Observation> observation_;
  std::vector<std::pair<bool, bool>> changes_;
};

// The first reply turns false into true and records {true, false}; the second reply is true again,
// so the caller gets true but changes_ gains no entry.
TEST_F(UpdaterTest, QueriesNotifyOnlyWhenTheChannelChanges) {
  auto updater = makeUpdater();
  EXPECT_FALSE(updater->betaChannel().value());
  pendingQuery_(true, std::nullopt);
  EXPECT_TRUE(updater->betaChannel().value());

  // A fresh expectation is needed because the first WillOnce is used up and the strict mock would
  // fail an unexpected call.
  EXPECT_CALL(*service_, betaChannelWithCompletionHandler(_)).WillOnce(SaveArg<0>(&pendingQuery_));
  std::optional<bool> reported;
  updater->betaChannel([&](bool beta, const platform::OptionalError& error) {
    EXPECT_EQ(error, std::nullopt);
    reported = beta;
  });
  pendingQuery_(true, std::nullopt);
  EXPECT_EQ(reported, true);
  EXPECT_EQ(changes_, (std::vector<std::pair<bool, bool>>{{true, false}}));
}

TEST_F(UpdaterTest, AFailedQueryIsLoggedAndChangesNothing) {
  auto updater = makeUpdater();
  platform::OptionalError reported;
  EXPECT_CALL(*service_, betaChannelWithCompletionHandler(_)).WillOnce(SaveArg<0>(&pendingQuery_));
  updater->betaChannel([&](bool, const platform::OptionalError& error) { reported = error; });
  // A false value together with an error must leave the observable alone and yield exactly one
  // Error line from betaChannel.
  pendingQuery_(false, kRefused);
  EXPECT_EQ(reported, kRefused);
  EXPECT_TRUE(changes_.empty());
  ASSERT_EQ(logger_->lines().size(), 1u);
  EXPECT_EQ(logger_->lines()[0].level, platform::LogLevel::Error);
  EXPECT_EQ(logger_->lines()[0].function, "betaChannel");
  EXPECT_EQ(logger_->lines()[0].message,
            "Failed to obtaint update channel: Error Domain=NSPOSIXErrorDomain Code=111");
}

// The channel is already false, yet a successful set of false still notifies {false, false},
// unlike a query.
TEST_F(UpdaterTest, ASuccessfulChangeNotifiesEvenWhenTheValueStaysTheSame) {
  auto updater = makeUpdater();
  ServiceProxyProtocol::CommandCompletion reply;
  EXPECT_CALL(*service_, setBetaChannel(false, _)).WillOnce(SaveArg<1>(&reply));
  // Starting from kRefused shows that the completion really ran and cleared it.
  platform::OptionalError reported = kRefused;
  updater->setBetaChannelWithEnabled(
      false, [&](const platform::OptionalError& error) { reported = error; });
  reply(std::nullopt);
  EXPECT_EQ(reported, std::nullopt);
  EXPECT_EQ(changes_, (std::vector<std::pair<bool, bool>>{{false, false}}));
}

TEST_F(UpdaterTest, AFailedChangeReadsTheChannelAgain) {
  auto updater = makeUpdater();
  ServiceProxyProtocol::CommandCompletion reply;
  EXPECT_CALL(*service_, setBetaChannel(true, _)).WillOnce(SaveArg<1>(&reply));
  platform::OptionalError reported;
  updater->setBetaChannelWithEnabled(
      true, [&](const platform::OptionalError& error) { reported = error; });
  // Expected before reply(kRefused), because the failed change sends the re-read while its reply
  // is handled.
  EXPECT_CALL(*service_, betaChannelWithCompletionHandler(_)).WillOnce(SaveArg<0>(&pendingQuery_));
  reply(kRefused);
  EXPECT_EQ(reported, kRefused);
  EXPECT_TRUE(changes_.empty());
  // Only the re-read's answer notifies, turning false into true.
  pendingQuery_(true, std::nullopt);
  EXPECT_EQ(changes_, (std::vector<std::pair<bool, bool>>{{true, false}}));
}

}  // namespace
}  // namespace quillet
