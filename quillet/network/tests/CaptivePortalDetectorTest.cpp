/*
 * Tests CaptivePortalDetector against a loopback CaptivePortalServer, reached through the real URL
 * session client, with a virtual clock driving a main queue that the test drains by hand. Each
 * test scripts or holds the server's answer, calls detectWithTimeout, then drains the main queue
 * until the counting client has handed on the expected number of answers. Every completion of the
 * detector lands in answers_, which the tests check for the portal flag and the error's domain,
 * code and text. SetUp installs the English string tables so that error descriptions come from
 * them, and TearDown removes them again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/localization/Localization.h"
#include "common/localization/StringTables.h"
#include "platform/frameworks/URLSessionNetworking/URLSessionClient.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/network/CaptivePortalDetector.h"
#include "quillet/network/tests/CaptivePortalServer.h"

namespace quillet {
namespace {

using platform::urlsession::HttpResponse;
using platform::urlsession::NetworkFetching;

// The real client, counting the answers it has handed to the main queue, so a test can
// wait for a late answer before it checks that nothing more was completed.
class CountingClient final : public NetworkFetching {
 public:
  // Wraps the caller's completion so the counters change only after the detector's own completion
  // has run; a test that sees `delivered` reach a count therefore knows the detector has already
  // handled that answer.
  std::shared_ptr<platform::urlsession::FetchTask> fetch(
      const std::string& url, const std::map<std::string, std::string>& headers,
      std::shared_ptr<platform::DispatchQueue> completionQueue, Completion completion) override {
    return client_.fetch(url, headers, std::move(completionQueue),
                         [this, completion](platform::Result<HttpResponse> result) {
                           // Recomputed for every answer, so it tells only about the most recent
                           // one: true only when it failed with the client's cancel code in the
                           // URL error domain.
                           cancelled = !result.ok() &&
                                       result.error().code == NetworkFetching::kCancelled &&
                                       result.error().domain == NetworkFetching::kUrlErrorDomain;
                           completion(std::move(result));
                           // Raised after the completion rather than before it, so a waiting test
                           // never checks answers_ while the detector is still handling this
                           // answer.
                           ++delivered;
                         });
  }

  // Counts every answer the client handed to the main queue, including one that arrives after the
  // detector has already completed by time-out.
  std::atomic<int> delivered{0};
  // Whether the last answer handed on was the client's cancel.
  std::atomic<bool> cancelled{false};

 private:
  // Online whatever this machine's routes say, so a failure stays the client's own.
  platform::urlsession::URLSessionClient client_{
      platform::urlsession::URLSessionClient::kDefaultTimeout, [] { return true; },
      CaptivePortalDetector::kMaxAnswerBytes};
};

// One entry per call of the detector's completion, in the order the calls came.
struct Answer {
  bool isCaptivePortal;
  platform::OptionalError error;
};

class CaptivePortalDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tables are global, so TearDown clears them after every test and no later test sees them.
    common::Localization::setTables(std::make_shared<common::StringTables>(
        platform::Bundle::load(QUILLET_BUNDLE_SOURCE), std::vector<std::string>{"en"}));
  }
  void TearDown() override { common::Localization::setTables(nullptr); }

  void detect(double seconds) {
    // The check that the completion runs on the main queue covers timed-out, judged and failed
    // answers alike.
    detector_.detectWithTimeout(seconds, [this](bool portal, const platform::OptionalError& error) {
      EXPECT_TRUE(mainQueue_->isCurrent());
      answers_.push_back({portal, error});
    });
  }
  // Runs the main queue until `count` answers of the client were handed on.
  void waitForDeliveries(int count) {
    // The client posts its answers to the main queue, which runs only when drained, so each poll
    // drains it before reading the counter.
    ASSERT_TRUE(platform::testing::waitUntil([&] {
      mainQueue_->drain();
      return client_->delivered.load() >= count;
    }));
  }

  testing::CaptivePortalServer server_;
  // Time-outs fire only when a test advances this clock; real time passing never completes a
  // check.
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::DispatchQueue> mainQueue_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::shared_ptr<CountingClient> client_ = std::make_shared<CountingClient>();
  // Declared after the server, clock, queue and client because members are built in declaration
  // order and the detector needs all four.
  CaptivePortalDetector detector_{server_.url(), client_, mainQueue_};
  std::vector<Answer> answers_;
};

// The open network's answer, made longer than the most that is read of a body.
const std::string kPaddedOk = R"({"status":"OK","padding":")" +
                              std::string(CaptivePortalDetector::kMaxAnswerBytes, ' ') + R"("})";

// Only the exact body {"status":"OK"} counts as an open network, whether the status is 200 or 500;
// a 404 or an empty body yields no usable answer, and a padded OK body is cut off before its end
// and so counts as a portal.
TEST_F(CaptivePortalDetectorTest, JudgesTheServersAnswers) {
  struct Case {
    int status;
    const char* body;
    bool isCaptivePortal;
    std::optional<long> errorCode;
  } const cases[] = {
      {200, R"({"status":"OK"})", false, std::nullopt},
      {500, R"({"status":"OK"})", false, std::nullopt},  // the status code is not judged
      {200, R"({"status":"ok"})", true, std::nullopt},
      {200, R"({"status":" OK"})", true, std::nullopt},
      {200, R"({"status":1})", true, std::nullopt},
      {200, R"({"state":"OK"})", true, std::nullopt},
      {200, "[]", true, std::nullopt},
      {200, "\"OK\"", true, std::nullopt},
      {200, "<html><body>Sign in</body></html>", true, std::nullopt},
      {404, R"({"status":"OK"})", false, HalcyraErrorDomain::kNoUsableAnswer},
      // Only the first bytes are read: a long page is judged by them alone.
      {200, kPaddedOk.c_str(), true, std::nullopt},
      {200, "", false, HalcyraErrorDomain::kNoUsableAnswer},
  };
  // The client is shared by all rows, so its counter keeps growing: the first row waits for 1
  // delivery, the second for 2, and so on.
  int delivered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    answers_.clear();
    server_.answer(c.status, c.body);
    detect(10);
    waitForDeliveries(++delivered);
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0].isCaptivePortal, c.isCaptivePortal);
    if (c.errorCode) {
      ASSERT_TRUE(answers_[0].error);
      EXPECT_EQ(answers_[0].error->domain, HalcyraErrorDomain::kDomain);
      EXPECT_EQ(answers_[0].error->code, *c.errorCode);
    } else {
      // The streamed description is built only when the expectation fails, which is exactly when
      // an error is present.
      EXPECT_FALSE(answers_[0].error) << answers_[0].error->fullDescription();
    }
  }
}

// The time-out also cancels the fetch, which would otherwise hold its connection until the
// client's own time-out.
TEST_F(CaptivePortalDetectorTest, TimeOutCompletesOnceAndCancelsTheFetch) {
  // A held server never answers, so only the time-out can complete this check.
  server_.hold();
  detect(3);
  // Waiting until the request reaches the server makes sure the fetch is in flight before the
  // clock moves.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return server_.requestCount() == 1; }));
  // 2999 ms is one short of the 3 s time-out, so draining must complete nothing yet.
  clock_->advance(std::chrono::milliseconds(2999));
  mainQueue_->drain();
  EXPECT_TRUE(answers_.empty());
  // This last millisecond reaches 3 s and fires the time-out.
  clock_->advance(std::chrono::milliseconds(1));
  mainQueue_->drain();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0].isCaptivePortal);
  ASSERT_TRUE(answers_[0].error);
  EXPECT_EQ(answers_[0].error->code, HalcyraErrorDomain::kTimedOut);
  // The agent's own string table gives the text, not the bare key.
  EXPECT_EQ(answers_[0].error->description, "The captive portal check timed out.");

  // The cancelled fetch still hands one answer to the main queue; waiting for it shows that it
  // adds no second completion and lets `cancelled` be read.
  waitForDeliveries(1);
  EXPECT_TRUE(client_->cancelled);
  EXPECT_EQ(answers_.size(), 1u);
  // Lets the held request end; the server's destructor would otherwise have to hang it up.
  server_.release();
}

// With 3 s the answer comes first and later clock moves complete nothing more; with 0 no time-out
// is armed, so an hour passes with no completion until the held answer arrives.
TEST_F(CaptivePortalDetectorTest, AnAnswerBeforeTheTimeOutDisarmsItAndNoTimeOutArmsNothing) {
  server_.answer(200, "<html></html>");
  detect(3);
  waitForDeliveries(1);
  clock_->advance(std::chrono::seconds(10));
  mainQueue_->drain();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_TRUE(answers_[0].isCaptivePortal);
  EXPECT_FALSE(answers_[0].error);

  server_.hold();
  detect(0);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return server_.requestCount() == 2; }));
  clock_->advance(std::chrono::hours(1));
  mainQueue_->drain();
  EXPECT_EQ(answers_.size(), 1u);
  server_.release();
  waitForDeliveries(2);
  ASSERT_EQ(answers_.size(), 2u);
  // The held request is answered with the status and body scripted earlier, so no error is
  // expected.
  EXPECT_FALSE(answers_[1].error);
}

TEST_F(CaptivePortalDetectorTest, TransportFailureIsHandedOnAsTheClientsError) {
  // The server goes away as the lambda returns, leaving a URL that nothing answers, so the fetch
  // fails in the transport.
  const std::string closed = [] {
    testing::CaptivePortalServer gone;
    return gone.url();
  }();
  CaptivePortalDetector detector(closed, client_, mainQueue_);
  detector.detectWithTimeout(10, [this](bool portal, const platform::OptionalError& error) {
    answers_.push_back({portal, error});
  });
  waitForDeliveries(1);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0].isCaptivePortal);
  ASSERT_TRUE(answers_[0].error);
  EXPECT_EQ(answers_[0].error->domain, NetworkFetching::kNetworkingErrorDomain);
  // host() gives back the very URL the detector was built with.
  EXPECT_EQ(detector.host(), closed);
}

}  // namespace
}  // namespace quillet
