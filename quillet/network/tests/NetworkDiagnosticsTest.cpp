/*
 * Exercises NetworkDiagnostics against scripted and fake collaborators. A fixture hands fakes for
 * configuration, the VPN session, the XPC listener and the event client to a service container. It
 * starts runs through request and steps a virtual clock with advance, so timer work on the driven
 * main queue runs in a fixed order. The tests check that a missing configuration starts no run,
 * that only changed fractions go to the asking pid on each tick, that a complete fraction goes to
 * every connection, that VPN state changes cancel only during a run, and which masking values
 * produce a result event. A standalone test checks the step name that a progress dictionary
 * reports.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/NetworkDiagnostics/testing/ScriptedDiagnostics.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/VirtualClock.h"
#include "quillet/network/NetworkDiagnostics.h"
#include "quillet/testing/FakeHelperAppNotification.h"
#include "quillet/testing/FakeHerrik.h"
#include "quillet/testing/FakePemmitClient.h"
#include "quillet/testing/FakeServiceContainer.h"
#include "quillet/testing/FakeVpnSessionManager.h"
#include "quillet/testing/FakeXpcListener.h"

using namespace std::chrono_literals;

namespace {

using platform::PropertyValue;
using platform::netdiag::DiagnosticsProgress;
using platform::netdiag::StepKind;
using quillet::network::NetworkDiagnostics;

constexpr auto kTick = std::chrono::nanoseconds(38'461'539);  // one progress interval

// Builds a progress value that carries only the fraction and no steps, so progressDictionary adds
// no step key for it.
DiagnosticsProgress fraction(double done) { return DiagnosticsProgress{done, {}}; }

class NetworkDiagnosticsTest : public ::testing::Test {
 protected:
  // Links the proxy to the listener so notifications sent through the listener are recorded on
  // proxy_, and gives each fake to the container that the code under test reads its services from.
  NetworkDiagnosticsTest() {
    listener_->connectedProxy = proxy_;
    container_.herrikValue = herrik_;
    container_.vpnSessionManagerValue = session_;
    container_.xpcListenerValue = listener_;
    container_.pemmitClientValue = pemmit_;
  }

  // A run holds its runner's callbacks until it completes.
  ~NetworkDiagnosticsTest() override { runner_->completeRemaining(); }

  // Always supplies an empty hosts array; the networkdiag dictionary, which carries the version
  // and masking used for the result event, is added only when one is given.
  void configure(std::optional<PropertyValue::Dictionary> networkdiag) {
    PropertyValue::Dictionary input{{"hosts", PropertyValue(PropertyValue::Array{})}};
    if (networkdiag) input["networkdiag"] = PropertyValue(*networkdiag);
    herrik_->setProperties(PropertyValue::Dictionary{
        {"Common", PropertyValue(PropertyValue::Dictionary{
                       {"NetworkDiagnostics", PropertyValue(std::move(input))}})}});
  }
  // Uses 4242 as the asking process id, which progress notifications must target. Draining runs
  // the queued start, so the run exists when this returns. Each answer is appended to results_, so
  // results_.back() is the latest.
  void request(std::int32_t trigger = 1) {
    diagnostics_.networkDiagnosticsWithServiceContainer(
        container_, 4242, trigger,
        [this](const std::optional<std::string>& result) { results_.push_back(result); });
    main_->drain();
  }
  // Moving the clock alone fires nothing; the drain runs the timer work that has come due.
  void advance(platform::Clock::Duration delta) {
    clock_->advance(delta);
    main_->drain();
  }
  bool logged(const std::string& message) const {
    const auto messages = logger_->messages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }
  // Collects the first argument of every networkDiagnosticsProgress call the proxy received, in
  // call order.
  std::vector<PropertyValue> progressReports() const {
    std::vector<PropertyValue> reports;
    for (const auto& call : proxy_->recorder.calls("networkDiagnosticsProgress")) {
      reports.push_back(call.arguments.at(0));
    }
    return reports;
  }

  // Members are built top to bottom, so clock_ exists before main_ is driven by it, and runner_,
  // main_ and logger_ exist before diagnostics_ takes them.
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::shared_ptr<platform::netdiag::testing::ScriptedDiagnostics> runner_ =
      std::make_shared<platform::netdiag::testing::ScriptedDiagnostics>();
  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  std::shared_ptr<quillet::testing::FakeHerrik> herrik_ =
      std::make_shared<quillet::testing::FakeHerrik>();
  std::shared_ptr<quillet::testing::FakeVpnSessionManager> session_ =
      std::make_shared<quillet::testing::FakeVpnSessionManager>();
  std::shared_ptr<quillet::testing::FakeXpcListener> listener_ =
      std::make_shared<quillet::testing::FakeXpcListener>();
  std::shared_ptr<quillet::testing::FakeHelperAppNotification> proxy_ =
      std::make_shared<quillet::testing::FakeHelperAppNotification>();
  std::shared_ptr<quillet::testing::FakePemmitClient> pemmit_ =
      std::make_shared<quillet::testing::FakePemmitClient>();
  quillet::testing::FakeServiceContainer container_;
  NetworkDiagnostics diagnostics_{runner_, main_, logger_};
  std::vector<std::optional<std::string>> results_;
};

TEST_F(NetworkDiagnosticsTest, WithoutConfigurationAnswersNothingAndStartsNoRun) {
  request();

  EXPECT_EQ(runner_->runCount(), 0u);
  // The callback is still answered once, with no result.
  EXPECT_EQ(results_, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_TRUE(logged("Network diagnostics not started: no configuration"));
}

TEST_F(NetworkDiagnosticsTest, ReportsChangedFractionsToTheAskingProcessOnTheTimer) {
  configure(std::nullopt);
  request();
  ASSERT_EQ(runner_->runCount(), 1u);
  EXPECT_EQ(runner_->run(0).before, 300.0);

  advance(kTick);  // nothing held yet
  // The repeated 0.1 is held but not sent again, so three of the four reports reach the proxy.
  for (double done : {0.0, 0.1, 0.1, 0.5}) {
    runner_->reportProgress(0, fraction(done));
    advance(kTick);
  }

  const auto reports = progressReports();
  ASSERT_EQ(reports.size(), 3u);  // 0 (the last report starts at -1), 0.1, 0.5
  EXPECT_EQ(reports[2].asDictionary()->at("progress").asReal(), 0.5);
  // Every progress notification targets the pid passed in request.
  for (const auto& call : listener_->recorder.calls("notifyWithPid")) {
    EXPECT_EQ(call.arguments.at(0).asInteger(), 4242);
  }
  EXPECT_EQ(listener_->recorder.count("notifyWithPid"), 3u);
}

TEST_F(NetworkDiagnosticsTest, ACompleteFractionStopsTheTimerAndGoesToEveryConnection) {
  configure(std::nullopt);
  request();
  // Both fractions arrive before any tick. The 0.4 is never sent; the 1.0 goes through notify: to
  // every connection rather than to the pid, and the timer stops, so five further ticks send
  // nothing more.
  runner_->reportProgress(0, fraction(0.4));
  runner_->reportProgress(0, fraction(1.0));
  advance(kTick * 5);

  EXPECT_EQ(listener_->recorder.count("notifyWithPid"), 0u);
  EXPECT_EQ(listener_->recorder.count("notify:"), 1u);
  ASSERT_EQ(progressReports().size(), 1u);
  EXPECT_EQ(progressReports()[0].asDictionary()->at("progress").asReal(), 1.0);
}

TEST_F(NetworkDiagnosticsTest, StateChangesOfTheVpnCancelUntilTheRunCompletes) {
  configure(std::nullopt);
  request();
  // The second setValue(true) is not a change and does not cancel, so the two real changes give
  // two cancels.
  session_->connecting().setValue(true);
  session_->connecting().setValue(true);  // no change
  session_->connected().setValue(true);
  EXPECT_EQ(runner_->cancels(), 2u);

  // Once the run completes, state changes no longer cancel. A run configured without a networkdiag
  // dictionary sends no event.
  runner_->complete(0, std::nullopt);
  session_->connecting().setValue(false);
  EXPECT_EQ(runner_->cancels(), 2u);
  EXPECT_EQ(results_, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(listener_->recorder.count("waitForNotificationsWithTimeout"), 1u);
  EXPECT_EQ(pemmit_->recorder.count("networkDiagnosticsWithTrigger"), 0u);
}

TEST_F(NetworkDiagnosticsTest, TheResultIsSentAsAnEventOnlyWithValidParameters) {
  struct Case {
    PropertyValue version;
    std::string masking;
    std::optional<std::int64_t> encoding;  // none: no event
  };
  // SafeAlpha and safe-alpha both map to encoding 1, DECIMAL to 2 and hexa to 3. base64 gives no
  // encoding. A version given as a string rather than an integer, paired with hex, sends nothing.
  const Case cases[] = {
      {PropertyValue(std::int64_t{3}), "SafeAlpha", 1},
      {PropertyValue(std::int64_t{3}), "safe-alpha", 1},
      {PropertyValue(std::int64_t{3}), "DECIMAL", 2},
      {PropertyValue(std::int64_t{3}), "hexa", 3},
      {PropertyValue(std::int64_t{3}), "base64", std::nullopt},
      {PropertyValue("3"), "hex", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masking);
    pemmit_->recorder.clearCalls();
    configure(
        PropertyValue::Dictionary{{"version", c.version}, {"masking", PropertyValue(c.masking)}});
    request(2);
    // Runs accumulate over the loop, so the newest one has the last index.
    const std::size_t run = runner_->runCount() - 1;
    runner_->complete(run, "0110",
                      {{{{"succeded", PropertyValue(true)}, {"name", PropertyValue("ping")}}}});

    // The caller gets the result string whether or not an event is sent.
    EXPECT_EQ(results_.back(), "0110");
    const auto calls = pemmit_->recorder.calls("networkDiagnosticsWithTrigger");
    if (!c.encoding) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    // The arguments are the trigger, the encoding, the version as a string, the result, and the
    // steps, here the single ping entry.
    EXPECT_EQ(calls[0].arguments.at(0).asInteger(), 2);
    EXPECT_EQ(calls[0].arguments.at(1).asInteger(), c.encoding);
    EXPECT_EQ(*calls[0].arguments.at(2).asString(), "3");
    EXPECT_EQ(*calls[0].arguments.at(3).asString(), "0110");
    EXPECT_EQ(calls[0].arguments.at(4).asArray()->size(), 1u);
  }
  EXPECT_TRUE(logged("Network diagnostics result with trigger 2 and encoding 2 is not sent"));
}

TEST_F(NetworkDiagnosticsTest, CancelReachesTheRunnerAndAnswersWithoutError) {
  bool answered = false;
  // No run is needed first; the cancel goes straight to the runner, and the reply carries no
  // error.
  diagnostics_.networkDiagnosticsCancelWithServiceContainer(
      container_, [&](const platform::OptionalError& error) { answered = !error; });
  main_->drain();

  EXPECT_EQ(runner_->cancels(), 1u);
  EXPECT_TRUE(answered);
}

TEST(NetworkDiagnosticsProgressTest, StepNamesTheLastStartedStepThatIsNotAList) {
  // Converts a kind to the integer that a DiagnosticsStep stores.
  const auto kind = [](StepKind k) { return static_cast<int>(k); };
  struct Case {
    std::vector<platform::netdiag::DiagnosticsStep> steps;
    std::optional<std::string> step;
  };
  // In the second case, resolve and http come before the list entry, so step is http. A lone list
  // entry or an empty step vector leaves the step key out. The fraction 0.25 is copied through
  // unchanged in every case.
  const Case cases[] = {
      {{{kind(StepKind::ping), 2}, {kind(StepKind::list), 3}}, "ping"},
      {{{kind(StepKind::resolve), 0}, {kind(StepKind::http), 1}, {kind(StepKind::list), 2}},
       "http"},
      {{{kind(StepKind::list), 1}}, std::nullopt},
      {{{kind(StepKind::version), 1}}, "version"},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto dictionary = NetworkDiagnostics::progressDictionary({0.25, c.steps});
    EXPECT_EQ(dictionary.at("progress").asReal(), 0.25);
    const auto found = dictionary.find("step");
    if (!c.step) {
      EXPECT_EQ(found, dictionary.end());
    } else {
      ASSERT_NE(found, dictionary.end());
      EXPECT_EQ(*found->second.asString(), *c.step);
    }
  }
}

}  // namespace
