/*
 * Tests SpeedTest and the DownloadTest helpers. The pure helpers are checked first: trimmedMean,
 * host-name validation and payload URL building. The fixture then wires a SpeedTest to scripted
 * pingers that it records, a 300 ms download timed on a queue driven by a VirtualClock, and a
 * recording logger. Tests answer the pings by hand with pingAll. They move download time only by
 * advancing clock_ in kTick steps. Afterwards they check the ordered results, the server's request
 * lines and the log lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>

#include "platform/frameworks/netutils/testing/ScriptedPinger.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "quillet/network/DownloadTest.h"
#include "quillet/network/HostName.h"
#include "quillet/network/SpeedTest.h"
#include "quillet/network/tests/PayloadServer.h"

namespace quillet::network {
namespace {

using platform::netutils::testing::ScriptedPinger;
using platform::testing::waitUntil;
using ::testing::Contains;
using ::testing::HasSubstr;

// 1e9 / 30 gives 33,333,333 ns. Nine ticks reach 299,999,997 ns, just short of the 300 ms
// duration, so the tenth tick is the first at or past it; this matches the ten download results
// expected below.
constexpr auto kTick = std::chrono::nanoseconds(1'000'000'000 / 30);

TEST(SpeedTestMeasureTest, TrimmedMeanAveragesTheMiddleOfTheSortedSamples) {
  std::vector<double> samples{5, 1, 4, 2, 3, 9, 8, 7, 6, 10};
  // The samples are sorted before trimmedMean is called. A single sample gives itself back, and an
  // empty list gives 0.
  std::sort(samples.begin(), samples.end());
  EXPECT_EQ(DownloadTest::trimmedMean(samples), 7);
  EXPECT_EQ(DownloadTest::trimmedMean({42}), 42);
  EXPECT_EQ(DownloadTest::trimmedMean({}), 0);
}

TEST(SpeedTestMeasureTest, OnlyHostNamesAndAddressesMakePayloadAddresses) {
  // Accepted: dotted names, localhost, an IPv4 literal and an IPv6 literal. Rejected: empty, path,
  // space, user, port, leading hyphen, empty label, query and non-ASCII input.
  for (const char* host : {"us-ny.example.com", "localhost", "127.0.0.1", "::1"}) {
    EXPECT_TRUE(isHostName(host)) << host;
  }
  for (const char* host : {"", "evil.com/x", "a b", "user@host", "host:80", "-rf", "a..b",
                           "evil.com?x=1", "évil.com"}) {
    EXPECT_FALSE(isHostName(host)) << host;
  }
  EXPECT_EQ(DownloadTest::payloadUrl("us-ny.example.com", 8080, "10MB"),
            "http://us-ny.example.com:8080/payload10MB.bin");
  EXPECT_EQ(DownloadTest::payloadUrl("::1", 80, "5MB"), "http://[::1]:80/payload5MB.bin");
}

class SpeedTestTest : public ::testing::Test {
 protected:
  // The pinger factory records each ScriptedPinger under mutex_ in creation order, so pinger(i)
  // can find and drive it. Download time advances only when clock_ does.
  std::shared_ptr<SpeedTest> makeSpeedTest(std::uint16_t port) {
    SpeedTest::Settings settings;
    settings.download.port = port;
    settings.download.duration = std::chrono::milliseconds(300);
    settings.download.timerQueue = timerQueue_;
    return std::make_shared<SpeedTest>(
        [this](const std::string& host, unsigned count, double timeout) {
          auto pinger = std::make_shared<ScriptedPinger>(host, count, timeout);
          std::lock_guard lock(mutex_);
          pingers_.push_back(pinger);
          return pinger;
        },
        settings, logger_);
  }

  SpeedTest::ResultHandler recordResults() {
    return [this](const SpeedTestResult& result) {
      std::lock_guard lock(mutex_);
      results_.push_back(result);
    };
  }
  SpeedTest::Completion countCompletions() {
    return [this](const platform::OptionalError& error) {
      EXPECT_FALSE(error);
      ++completions_;
    };
  }

  // This waits until the i-th pinger both exists and has started, so pings sent through it
  // afterwards are not lost. A timeout fails the EXPECT and still reads pingers_[i].
  std::shared_ptr<ScriptedPinger> pinger(std::size_t i) {
    EXPECT_TRUE(waitUntil([&] {
      std::lock_guard lock(mutex_);
      return pingers_.size() > i && pingers_[i]->started();
    }));
    std::lock_guard lock(mutex_);
    return pingers_[i];
  }
  void pingAll(std::size_t i, double latency) {
    const auto scripted = pinger(i);
    // For example, five pings of 0.025 s are expected to produce five ping results of 25, at
    // progress 0.2, 0.4, 0.6, 0.8 and 1.0.
    for (unsigned n = 0; n < scripted->maxPings(); ++n) scripted->ping(latency);
    scripted->finish();
  }
  std::vector<SpeedTestResult> results() {
    std::lock_guard lock(mutex_);
    return results_;
  }
  std::size_t downloadResults() {
    const auto all = results();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [](const auto& r) { return r.type == SpeedTestType::download; }));
  }
  std::size_t logLinesStartingWith(const std::string& prefix) const {
    const auto messages = logger_->messages();
    return static_cast<std::size_t>(std::count_if(
        messages.begin(), messages.end(), [&](const auto& m) { return m.rfind(prefix, 0) == 0; }));
  }

  // Members are initialised in declaration order, and timerQueue_ is created from clock_, so
  // clock_ must stay declared first.
  const std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  const std::shared_ptr<platform::DispatchQueue> timerQueue_ =
      platform::DispatchQueue::create("speedtest-timer", clock_);
  const std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  std::atomic<int> completions_{0};
  std::mutex mutex_;
  std::vector<std::shared_ptr<ScriptedPinger>> pingers_;
  std::vector<SpeedTestResult> results_;
};

TEST_F(SpeedTestTest, PingsThenDownloadsOverFourConnectionsUntilTheDurationIsOver) {
  testing::PayloadServer server(16 * 1024);
  const auto speedTest = makeSpeedTest(server.port());
  speedTest->startWithLocations({HLCLocation::create("127.0.0.1", "us-ny")}, recordResults(),
                                countCompletions());
  EXPECT_EQ(pinger(0)->hostName, "127.0.0.1");
  EXPECT_EQ(pinger(0)->maxPings(), 5u);
  EXPECT_EQ(pinger(0)->timeout, 1.5);
  pingAll(0, 0.025);

  // Every connection has fetched its payload (and started again) before time moves.
  ASSERT_TRUE(waitUntil([&] { return server.requestLines().size() >= 8; }));
  // Each tick must produce a new download result or the completion before the next tick. The loop
  // stops as soon as completion arrives, with at most 20 ticks.
  for (int step = 0; step < 20 && completions_ == 0; ++step) {
    const std::size_t before = downloadResults();
    clock_->advance(kTick);
    ASSERT_TRUE(waitUntil([&] { return downloadResults() > before || completions_ > 0; }));
  }
  ASSERT_TRUE(waitUntil([&] { return completions_ == 1; }));

  const auto lines = server.requestLines();
  for (const char* name : {"10MB", "5MB", "2MB", "1MB"}) {
    EXPECT_THAT(lines, Contains("POST /payload" + std::string(name) + ".bin HTTP/1.1"));
  }
  EXPECT_THAT(lines, Not(Contains(HasSubstr("500KB"))));

  const auto all = results();
  // With one location, there are five ping results plus one download result per tick up to the end
  // of the duration.
  ASSERT_EQ(all.size(), 5u + 10u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(all[i].type, SpeedTestType::ping);
    EXPECT_DOUBLE_EQ(all[i].progress, (i + 1) / 5.0);
    EXPECT_DOUBLE_EQ(all[i].measurement, 25);
  }
  for (std::size_t i = 5; i < all.size(); ++i) {
    EXPECT_EQ(all[i].type, SpeedTestType::download);
    EXPECT_EQ(all[i].index, 0);
    EXPECT_GT(all[i].measurement, 0) << i;
  }
  // Only the last download result is final; the ones before it report progress below 1.
  EXPECT_LT(all[all.size() - 2].progress, 1);
  EXPECT_GE(all.back().progress, 1);
  EXPECT_EQ(all.back().dictionary().at("id"), platform::PropertyValue("us-ny"));
  EXPECT_EQ(all.back().dictionary().at("type"), platform::PropertyValue("download"));
  EXPECT_THAT(logger_->messages(), Contains("Speed test us-ny: ping 100%, 25"));
  EXPECT_EQ(logLinesStartingWith("Speed test download failed: "), 0u);
}

TEST_F(SpeedTestTest, ARefusedDownloadEndsWithOneFailureAndAHostileAddressIsSkipped) {
  // Nothing listens on this port, so the download is refused. The hostile host gets no pinger,
  // which is why pinger 0 belongs to "good" and every result carries index 1. That gives five ping
  // results plus one final download result with measurement 0.
  const auto speedTest = makeSpeedTest(testing::PayloadServer::closedPort());
  speedTest->startWithLocations(
      {HLCLocation::create("evil.com/x?y=1", "bad"), HLCLocation::create("127.0.0.1", "good")},
      recordResults(), countCompletions());
  pingAll(0, 0.01);
  ASSERT_TRUE(waitUntil([&] { return completions_ == 1; }));

  const auto all = results();
  ASSERT_EQ(all.size(), 6u);
  for (const auto& result : all) EXPECT_EQ(result.index, 1);
  EXPECT_EQ(all.back().type, SpeedTestType::download);
  EXPECT_EQ(all.back().progress, 1);
  EXPECT_EQ(all.back().measurement, 0);
  EXPECT_EQ(logLinesStartingWith("Speed test download failed: "), 1u);
  EXPECT_EQ(logLinesStartingWith("Speed test skips location bad"), 1u);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(pingers_.size(), 1u);
}

TEST_F(SpeedTestTest, AnEmptyListCompletesOnceWithoutResults) {
  // Port 80 is never contacted; with no locations, only the completion is expected.
  const auto speedTest = makeSpeedTest(80);
  speedTest->startWithLocations({}, recordResults(), countCompletions());
  ASSERT_TRUE(waitUntil([&] { return completions_ == 1; }));
  EXPECT_TRUE(results().empty());
}

TEST_F(SpeedTestTest, AStopEndsTheRunningDownloadAndEveryWaitingTestWithAFinalResult) {
  // The result handler holds location 0's first ping result until the stop is asked, so the
  // stop always finds the other ping results still waiting: it drops them, as it drops
  // every waiting result, and the final result of every test that had not ended must
  // still come through, before the stop's completion.
  std::latch stopAsked(1);
  // This captures the result count at the moment the stop completes, to show that no result
  // arrives after completion.
  std::atomic<std::size_t> resultsAtCompletion = 0;
  std::atomic<int> startCompletions = 0;
  testing::PayloadServer server(16 * 1024);
  const auto speedTest = makeSpeedTest(server.port());
  speedTest->startWithLocations(
      {HLCLocation::create("127.0.0.1", "a"), HLCLocation::create("127.0.0.1", "b"),
       HLCLocation::create("127.0.0.1", "c")},
      [&, record = recordResults()](const SpeedTestResult& result) {
        record(result);
        // This blocks delivery of location 0's first ping result until the stop has been asked.
        // The first result is therefore already recorded, and later results are still queued when
        // the stop drops them.
        if (result.index == 0 && result.type == SpeedTestType::ping) stopAsked.wait();
      },
      [&](const auto&) { ++startCompletions; });
  pingAll(0, 0.01);
  // The outcome is kept rather than asserted here, so the latch is still released if the wait
  // fails; otherwise the handler would stay blocked.
  const bool downloading =
      waitUntil([&] { return !server.requestLines().empty() && !results().empty(); });
  speedTest->stopWithCompletion([&](const platform::OptionalError& error) {
    EXPECT_FALSE(error);
    resultsAtCompletion = results().size();
    ++completions_;
  });
  stopAsked.count_down();
  ASSERT_TRUE(downloading);
  ASSERT_TRUE(waitUntil([&] { return completions_ == 1; }));

  const auto all = results();
  EXPECT_EQ(resultsAtCompletion, all.size());
  // Each test that had not ended gets one final result, in location order. Location 0's ping has
  // already ended, so it contributes only its download; locations 1 and 2 each end both their ping
  // and their download.
  const std::vector<std::pair<std::int64_t, SpeedTestType>> finals{{0, SpeedTestType::download},
                                                                   {1, SpeedTestType::ping},
                                                                   {1, SpeedTestType::download},
                                                                   {2, SpeedTestType::ping},
                                                                   {2, SpeedTestType::download}};
  ASSERT_GE(all.size(), finals.size());
  // Whatever came before the stop is location 0's ping progress, in order.
  const std::size_t before = all.size() - finals.size();
  ASSERT_GE(before, 1u);
  ASSERT_LE(before, 5u);
  for (std::size_t i = 0; i < before; ++i) {
    EXPECT_EQ(std::pair(all[i].index, all[i].type),
              std::pair(std::int64_t{0}, SpeedTestType::ping));
    EXPECT_DOUBLE_EQ(all[i].progress, (i + 1) / 5.0) << i;
  }
  for (std::size_t i = 0; i < finals.size(); ++i) {
    const auto& result = all[before + i];
    EXPECT_EQ(std::pair(result.index, result.type), finals[i]) << i;
    EXPECT_EQ(result.progress, 1);
    EXPECT_EQ(result.measurement, 0);
  }
  // Once stopped, the start's completion is never called; only the stop's completion reports the
  // end.
  EXPECT_EQ(startCompletions, 0);
}

}  // namespace
}  // namespace quillet::network
