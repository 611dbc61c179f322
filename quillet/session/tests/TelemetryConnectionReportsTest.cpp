/*
 * Tests TelemetryConnectionReports wired to fakes. The log export callback is captured in
 * logRequests_ so each test answers it by hand. Queues run on a virtual clock and advance only
 * when drained. The pemmit fake records the events sent, and a recorder takes the agent log lines.
 * The tests cover the log tool's arguments, how the connection log is assembled, how a failed
 * connect is classified after the captive-portal check, and which disconnect events are sent and
 * on which queue.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/localization/Localization.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/VirtualClock.h"
#include "quillet/core/AgentLog.h"
#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/session/TelemetryConnectionReports.h"
#include "quillet/testing/FakeCaptivePortal.h"
#include "quillet/testing/FakeCorrelationId.h"
#include "quillet/testing/FakePemmitClient.h"
#include "quillet/testing/FakeReachability.h"
#include "quillet/testing/FakeVpnConnectionIpInfo.h"
#include "quillet/testing/FakeVpnProbe.h"
#include "quillet/testing/RecordedValue.h"

namespace quillet {
namespace {

using platform::PropertyValue;
using testing::recordedValue;
using Text = PemmitClient::Text;
using namespace std::chrono_literals;

// These are the reachability flags the fake reports; they are expected in every event's flags
// argument.
constexpr std::uint32_t kFlags = 0x2;
constexpr const char* kFqdn = "us-nyc.vpn.example";
constexpr const char* kPredicate =
    "subsystem == \"com.apple.networkextension\" or process == \"racoon\"or (process like "
    "\"korvel.osx\" and !(subsystem like \"com.apple*\"))";

// Builds the expected argument list of a recorded connectFailEvent or disconnectEvent in call
// order. The VPN technology is fixed at 2, the sub-code at 0 and the fqdn at kFqdn. Text fields
// pass through recordedValue so they compare with recorded arguments.
PropertyValue::Array eventArguments(std::int32_t source, std::int32_t duration, std::uint32_t flags,
                                    std::string correlationId, Text serverIpAddress,
                                    std::int32_t reason, std::int64_t errorCode,
                                    std::int32_t severity, Text description, Text log) {
  const std::int32_t vpnTechnology = 2;
  const std::int64_t subCode = 0;
  return {source,
          duration,
          vpnTechnology,
          flags,
          std::move(correlationId),
          recordedValue(Text(kFqdn)),
          recordedValue(serverIpAddress),
          reason,
          errorCode,
          subCode,
          severity,
          recordedValue(description),
          recordedValue(log)};
}

// Both log levels go into one list, so tests can check the order of lines across levels.
class LineRecorder final : public AgentLogTarget {
 public:
  void log(const std::string& text) override { lines.push_back(text); }
  void logInfo(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// Keeps a log export request open: the arguments can be inspected first, and answer is called
// later with the output and an error.
struct LogRequest {
  std::vector<std::string> arguments;
  std::function<void(const std::optional<std::string>&, const platform::OptionalError&)> answer;
};

class TelemetryConnectionReportsTest : public ::testing::Test {
 protected:
  // The context start is 1500 ms before now, which is the duration expected in events. syslogStart
  // is 600 s back, which makes the log tool ask for the last 12 minutes. Reason 131 reappears in
  // connect-fail events.
  TelemetryConnectionReportsTest() {
    publishAgentLogTarget(lines_);
    reachability_->flagsValue = kFlags;
    reachability_->networkReachableValue = true;
    ipInfo_->publicIpAddressValue = "198.51.100.7";
    context_.sourceType = 1;
    context_.start = clock_->wallNow() - 1500ms;
    context_.fqdn = kFqdn;
    context_.reason = 131;
    context_.syslogStart = nowSeconds() - 600;
  }
  // Unpublishing the target keeps log lines written after this fixture out of its recorder.
  ~TelemetryConnectionReportsTest() override { publishAgentLogTarget(nullptr); }

  std::int64_t nowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_->wallNow().time_since_epoch())
        .count();
  }

  // The log export only records the request, and the application tail records its start and count
  // and returns applicationTail_. Each queue made for a report is created on the virtual clock and
  // kept, so it runs only when drainReportQueues is called.
  std::shared_ptr<TelemetryConnectionReports> makeReports() {
    TelemetryConnectionReports::Dependencies deps;
    deps.pemmitClient = pemmit_;
    deps.correlationId = correlationId_;
    deps.captivePortal = portal_;
    deps.reachability = reachability_;
    deps.ipInfo = ipInfo_;
    deps.vpnProbe = probe_;
    deps.logExport = [this](const std::vector<std::string>& arguments, auto answer) {
      logRequests_.push_back({arguments, std::move(answer)});
    };
    deps.applicationLogTail = [this](double start, std::int64_t maxMessages) {
      tailRequests_.emplace_back(start, maxMessages);
      return applicationTail_;
    };
    deps.bundleIdentifier = "com.korvel.osx.halcyra.quillet";
    deps.mainQueue = main_;
    deps.makeQueue = [this](std::string label) {
      queueLabels_.push_back(label);
      auto queue = platform::DispatchQueue::createDriven(label, clock_);
      reportQueues_.push_back(queue);
      return queue;
    };
    return std::make_shared<TelemetryConnectionReports>(std::move(deps));
  }

  void drainReportQueues() {
    for (const auto& queue : reportQueues_) queue->drain();
  }

  // clock_ must be declared before main_, because members are initialized in declaration order and
  // main_ is built on clock_.
  const std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  const std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  const std::shared_ptr<LineRecorder> lines_ = std::make_shared<LineRecorder>();
  const std::shared_ptr<testing::FakePemmitClient> pemmit_ =
      std::make_shared<testing::FakePemmitClient>();
  const std::shared_ptr<testing::FakeCorrelationId> correlationId_ =
      std::make_shared<testing::FakeCorrelationId>("id");
  const std::shared_ptr<testing::FakeCaptivePortal> portal_ =
      std::make_shared<testing::FakeCaptivePortal>();
  const std::shared_ptr<testing::FakeReachability> reachability_ =
      std::make_shared<testing::FakeReachability>();
  const std::shared_ptr<testing::FakeVpnConnectionIpInfo> ipInfo_ =
      std::make_shared<testing::FakeVpnConnectionIpInfo>();
  const std::shared_ptr<testing::FakeVpnProbe> probe_ = std::make_shared<testing::FakeVpnProbe>();
  std::vector<LogRequest> logRequests_;
  std::vector<std::pair<double, std::int64_t>> tailRequests_;
  std::string applicationTail_;
  std::vector<std::string> queueLabels_;
  std::vector<std::shared_ptr<platform::DispatchQueue>> reportQueues_;
  ConnectionReportContext context_;
};

TEST_F(TelemetryConnectionReportsTest, AsksTheLogToolForTheVpnAndTheProductSinceTheStart) {
  const auto reports = makeReports();
  // A start 600 s back is 10 whole minutes, plus two more, which gives "12m".
  reports->connectionLog(nowSeconds() - 600, [](const std::string&) {});
  ASSERT_EQ(logRequests_.size(), 1u);
  EXPECT_THAT(logRequests_[0].arguments,
              ::testing::ElementsAre("show", "--predicate", kPredicate, "--style", "syslog",
                                     "--debug", "--last", "12m"));

  // Whole minutes since the start, and two more.
  const std::vector<std::pair<std::int64_t, std::string>> minutes = {
      {0, "2m"}, {59, "2m"}, {60, "3m"}, {3599, "61m"}};
  for (const auto& [elapsed, last] : minutes) {
    // For example, 59 s is still 0 whole minutes, so "2m", and 3599 s is 59 whole minutes, so
    // "61m".
    EXPECT_EQ(reports->logArguments(1000, 1000 + elapsed).back(), last) << elapsed;
  }
}

TEST_F(TelemetryConnectionReportsTest, TheConnectionLogAlwaysCompletes) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    std::string applicationTail;
    std::string log;
  };
  // An absent or empty system log yields an empty result even when an application tail exists.
  // With both logs present, the application log comes first, each under its heading.
  const std::vector<Case> cases = {
      {"no answer", std::nullopt, "app", ""},
      {"empty answer", "", "app", ""},
      {"system log alone", "sys", "", "sys"},
      {"both logs", "sys", "app", "APPLICATION LOG:\napp\nSYSTEM LOG:\nsys"},
      {"undecodable bytes",
       std::string("a\xff"
                   "b\xe2\x82",
                   5),
       "",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  const auto reports = makeReports();
  for (const Case& c : cases) {
    // The reports object is reused across cases, so the recorded requests are reset for each one.
    logRequests_.clear();
    tailRequests_.clear();
    applicationTail_ = c.applicationTail;
    std::vector<std::string> logs;
    reports->connectionLog(1234, [&](const std::string& log) { logs.push_back(log); });
    ASSERT_EQ(logRequests_.size(), 1u);
    // Answering without an error has to call the completion exactly once, which the check below
    // verifies.
    logRequests_[0].answer(c.answer, std::nullopt);
    EXPECT_THAT(logs, ::testing::ElementsAre(c.log)) << c.name;
    // When a log is produced, the application tail was asked for messages since the given start,
    // capped at 15.
    if (!logs.empty() && !logs[0].empty()) {
      EXPECT_THAT(tailRequests_, ::testing::ElementsAre(std::pair<double, std::int64_t>(1234, 15)));
    }
  }
}

// The captive-portal check decides the error and the event of a failed connect.
TEST_F(TelemetryConnectionReportsTest, AFailedConnectIsJudgedByTheCaptivePortalCheck) {
  struct Case {
    const char* name;
    bool captivePortal;
    platform::OptionalError portalError;
    bool networkReachable;
    long code;
    std::int32_t disconnectReason;
    std::int64_t eventCode;
    std::string description;
    std::string logLine;
  };
  const platform::Error offline{"NSURLErrorDomain", 1, "The device is offline"};
  // A detected portal wins. Otherwise an unreachable network, or a timed-out check, gives the
  // no-internet code with reason 10 and event code 3. A check that fails with any other error
  // hands that error back as is, with its own domain and description.
  const std::vector<Case> cases = {
      {"portal", true, std::nullopt, true, HalcyraErrorDomain::kCaptivePortal, 11, 4,
       "Captive portal", "Connect failed, captive portal"},
      {"network down", false, std::nullopt, false, HalcyraErrorDomain::kNoInternetConnection, 10, 3,
       "No internet connection", "Connect failed, no internet connection"},
      {"check error code 1", false, offline, true, 1, 10, 3, "The device is offline",
       "Connect failed, no internet connection"},
      {"check timed out", false, HalcyraErrorDomain::make(HalcyraErrorDomain::kTimedOut), true,
       HalcyraErrorDomain::kNoInternetConnection, 10, 3, "No internet connection",
       "Connect failed, no internet connection"},
  };
  const auto reports = makeReports();
  for (const Case& c : cases) {
    pemmit_->recorder.clearCalls();
    lines_->lines.clear();
    reachability_->networkReachableValue = c.networkReachable;
    std::vector<std::pair<platform::Error, std::int32_t>> results;
    reports->reportConnectFailed(context_, 50, 2, [&](const platform::Error& error, int reason) {
      results.emplace_back(error, reason);
    });
    // Completing the check does not yet deliver the result; it is posted to the main queue and
    // arrives only on drain.
    ASSERT_TRUE(portal_->detectWithTimeoutAnswer.completeNext(c.captivePortal, c.portalError));
    EXPECT_TRUE(results.empty()) << c.name << ": completes on the main queue";
    main_->drain();
    ASSERT_EQ(results.size(), 1u) << c.name;
    EXPECT_EQ(results[0].first.code, c.code) << c.name;
    if (c.code == 1) {
      EXPECT_EQ(results[0].first.domain, "NSURLErrorDomain");
    }
    EXPECT_EQ(results[0].second, c.disconnectReason) << c.name;

    const auto events = pemmit_->recorder.calls("connectFailEvent");
    ASSERT_EQ(events.size(), 1u) << c.name;
    // The correlation id is read from the event's fifth argument, and the same id must appear in
    // the first logged line.
    const std::string id = *events[0].arguments[4].asString();
    EXPECT_EQ(events[0].arguments, eventArguments(1, 1500, kFlags, id, std::nullopt, 131,
                                                  c.eventCode, 2, c.description, std::nullopt))
        << c.name;
    EXPECT_THAT(lines_->lines, ::testing::ElementsAre("VPN probe correlation ID:" + id, c.logLine));
  }
  // No failed-connect case here asks for the system log or notifies the probe, and every portal
  // check uses a 5 s timeout; value_or(0) makes a missing number fail the comparison.
  EXPECT_TRUE(logRequests_.empty());
  EXPECT_EQ(probe_->recorder.count("connectionFailedWithCorrelationId"), 0u);
  for (const auto& call : portal_->recorder.calls("detectWithTimeout")) {
    EXPECT_EQ(call.arguments[0].asReal().value_or(0), 5.0);
  }
}

TEST_F(TelemetryConnectionReportsTest, AConnectFailingWithTheNetworkUpWaitsForTheLogOnlyToReport) {
  const auto reports = makeReports();
  std::vector<std::pair<platform::Error, std::int32_t>> results;
  reports->reportConnectFailed(context_, 51, 3, [&](const platform::Error& error, int reason) {
    results.emplace_back(error, reason);
  });
  portal_->detectWithTimeoutAnswer.completeNext(false, std::nullopt);
  main_->drain();

  // With no portal and the network up, the caller gets the generic connect-failed error and reason
  // 9 at once, and the probe is told.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first.code, HalcyraErrorDomain::kConnectFailed);
  EXPECT_EQ(results[0].first.description,
            common::Localization::L("ConnectionErrorConnect", std::string("Localizable")));
  EXPECT_EQ(results[0].second, 9);
  const auto probeCalls = probe_->recorder.calls("connectionFailedWithCorrelationId");
  ASSERT_EQ(probeCalls.size(), 1u);
  // The event waits for the system log: nothing is sent until the log request below is answered.
  EXPECT_EQ(pemmit_->recorder.count("connectFailEvent"), 0u);
  EXPECT_THAT(lines_->lines,
              ::testing::Contains("Connect failed due to Racoon error, new state: 3"));

  ASSERT_EQ(logRequests_.size(), 1u);
  EXPECT_EQ(logRequests_[0].arguments.back(), "12m");
  logRequests_[0].answer(std::string("racoon: phase 1 failed"), std::nullopt);
  const auto events = pemmit_->recorder.calls("connectFailEvent");
  ASSERT_EQ(events.size(), 1u);
  // The event carries the probe's correlation id, severity 1, a description with the state passed
  // in (3), the failing code 51, and the log text.
  EXPECT_EQ(
      events[0].arguments,
      eventArguments(1, 1500, kFlags, *probeCalls[0].arguments[0].asString(), std::nullopt, 131, 51,
                     1, "Racoon connect failed / new state :3", "racoon: phase 1 failed"));
}

TEST_F(TelemetryConnectionReportsTest, DisconnectEventsBySourceOfTheEnd) {
  struct Case {
    const char* name;
    bool underWay;
    std::int32_t reason;
    bool networkReachable;
    std::optional<PropertyValue::Array> event;  // with "id" for the correlation id
  };
  const Text address = "198.51.100.7";
  // Only reason 12 of a session under way produces an event; other reasons of a session under way
  // send nothing. A dropped connection is reported with source 2 and duration -1. With the network
  // up it waits for the system log and is sent as reason 4, code 50. With the network down it is
  // sent at once as reason 5, code 3, with no log.
  const std::vector<Case> cases = {
      {"another session's disconnect", true, 6, true, std::nullopt},
      {"our disconnect", true, 12, true,
       eventArguments(1, 1500, kFlags, "id", address, 12, 0, 2, std::nullopt, std::nullopt)},
      {"dropped, network up", false, 131, true,
       eventArguments(2, -1, kFlags, "id", address, 4, 50, 1, "Racoon error", "sys")},
      {"dropped, network down", false, 131, false,
       eventArguments(2, -1, kFlags, "id", address, 5, 3, 2, "No internet connection",
                      std::nullopt)},
  };
  const auto reports = makeReports();
  for (const Case& c : cases) {
    pemmit_->recorder.clearCalls();
    logRequests_.clear();
    queueLabels_.clear();
    reachability_->networkReachableValue = c.networkReachable;
    context_.reason = c.reason;
    reports->reportDisconnectEvent(context_, c.underWay);
    // Every log request is answered immediately with "sys", so a case that waits for the log can
    // finish.
    for (auto& request : logRequests_) request.answer(std::string("sys"), std::nullopt);
    EXPECT_EQ(logRequests_.size(), !c.underWay && c.networkReachable ? 1u : 0u) << c.name;
    // Even after the log is in, the event is only queued; draining the report queue sends it.
    EXPECT_EQ(pemmit_->recorder.count("disconnectEvent"), 0u) << c.name << ": sent on its queue";
    drainReportQueues();
    const auto events = pemmit_->recorder.calls("disconnectEvent");
    if (!c.event) {
      EXPECT_TRUE(events.empty()) << c.name;
      // A case without an event never creates its report queue.
      EXPECT_TRUE(queueLabels_.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << c.name;
    auto expected = *c.event;
    // The correlation id is copied from the recorded event, so the comparison checks only the
    // other fields.
    expected[4] = events[0].arguments[4];
    EXPECT_EQ(events[0].arguments, expected) << c.name;
    EXPECT_THAT(queueLabels_,
                ::testing::ElementsAre("com.korvel.osx.halcyra.reportDisconnectEvent"));
  }
}

}  // namespace
}  // namespace quillet
