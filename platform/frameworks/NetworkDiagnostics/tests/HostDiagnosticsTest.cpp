/*
 * Tests HostDiagnostics end to end on real sockets: a run over two hosts against a local listener,
 * dropping the last reference to the diagnostics from inside a callback, a run with no hosts, a
 * cancel during a long run, and a cancel with nothing running. The start helper runs the
 * diagnostics with a 60 second limit and records into an Outcome. The progress and completion
 * callbacks fill Outcome from whatever thread the diagnostics uses. Each test then polls the
 * atomic done flag with waitUntil before it reads the other fields under the mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/NetworkDiagnostics/HostDiagnostics.h"
#include "platform/runtime/testing/LoopbackListener.h"
#include "platform/runtime/testing/WaitUntil.h"

namespace platform::netdiag {
namespace {

// What the callbacks record. The callbacks capture it by reference, so it must outlive the run;
// each test waits for done (or for the cancel's answer) before it returns.
struct Outcome {
  std::mutex mutex;
  std::vector<double> fractions;
  std::optional<std::string> result;
  std::vector<TestOutput> outputs;
  std::atomic<bool> done = false;
};

void start(HostDiagnostics& diagnostics, const PropertyValue::Dictionary& input, Outcome& outcome) {
  diagnostics.testWithBinaryOutput(
      input, 60.0,
      [&outcome](const DiagnosticsProgress& progress) {
        std::lock_guard lock(outcome.mutex);
        outcome.fractions.push_back(progress.progress);
      },
      [&outcome](const std::optional<std::string>& result, std::vector<TestOutput> outputs) {
        std::lock_guard lock(outcome.mutex);
        outcome.result = result;
        outcome.outputs = std::move(outputs);
        // Set last and under the lock, so a reader that sees true and then takes the lock also
        // sees the result and outputs.
        outcome.done = true;
      });
}

TEST(HostDiagnosticsTest, ResolvesAndConnectsToEachHostInOrder) {
  const platform::testing::LoopbackListener listener;
  HostDiagnostics diagnostics;
  Outcome outcome;
  start(diagnostics,
        {{"hosts", PropertyValue(PropertyValue::Array{PropertyValue("127.0.0.1"),
                                                      PropertyValue("no-such-host.invalid")})},
         {"port", PropertyValue(listener.port())}},
        outcome);

  ASSERT_TRUE(testing::waitUntil([&] { return outcome.done.load(); }));
  std::lock_guard lock(outcome.mutex);
  EXPECT_EQ(outcome.result, "1100");
  EXPECT_EQ(outcome.fractions, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
  ASSERT_EQ(outcome.outputs.size(), 4u);
  EXPECT_EQ(*outcome.outputs[0].dictionary.at("name").asString(), "resolve 127.0.0.1");
  EXPECT_EQ(*outcome.outputs[1].dictionary.at("command").asString(),
            "tcp connect 127.0.0.1:" + std::to_string(listener.port()));
}

// Runs twice: the last owner of the diagnostics is released from a progress report, then from the
// completion. Only shared->diagnostics owns the object, and the local reference below is not an
// owner.
TEST(HostDiagnosticsTest, AReportOrTheCompletionMayDropTheLastReferenceToTheDiagnostics) {
  const platform::testing::LoopbackListener listener;
  for (const bool inTheCompletion : {false, true}) {
    SCOPED_TRACE(inTheCompletion ? "in the completion" : "in a progress report");
    struct Shared {
      std::mutex mutex;
      std::shared_ptr<HostDiagnostics> diagnostics;  // guarded by mutex
      std::promise<void> started;
      std::promise<void> completed;
    };
    const auto shared = std::make_shared<Shared>();
    // A shared_future is copyable, so both callbacks can take a copy of drop. The gate keeps a
    // drop from releasing the object before testWithBinaryOutput has returned on the test thread.
    const auto drop = [shared, gate = shared->started.get_future().share()] {
      gate.wait();
      // last takes the pointer out under the lock and destroys the object when the lambda returns,
      // after the lock is gone. In the progress case, later reports find the pointer already null.
      std::shared_ptr<HostDiagnostics> last;
      {
        std::lock_guard lock(shared->mutex);
        last = std::move(shared->diagnostics);
      }
    };
    shared->diagnostics = std::make_shared<HostDiagnostics>();
    HostDiagnostics& diagnostics = *shared->diagnostics;
    diagnostics.testWithBinaryOutput(
        {{"hosts", PropertyValue(PropertyValue::Array{PropertyValue("127.0.0.1")})},
         {"port", PropertyValue(listener.port())}},
        60.0,
        [drop, inTheCompletion](const DiagnosticsProgress&) {
          if (!inTheCompletion) drop();
        },
        [drop, shared, inTheCompletion](const std::optional<std::string>&,
                                        std::vector<TestOutput>) {
          if (inTheCompletion) drop();
          // Set in both cases. In the progress case it shows that the completion still arrives
          // after the object's last owner went away.
          shared->completed.set_value();
        });
    shared->started.set_value();
    EXPECT_EQ(shared->completed.get_future().wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
  }
}

// With no "hosts" key, the test expects one progress report of 1.0 and a completion with no
// result.
TEST(HostDiagnosticsTest, NoHostsEndsAtOnceWithoutAResult) {
  HostDiagnostics diagnostics;
  Outcome outcome;
  start(diagnostics, {}, outcome);

  ASSERT_TRUE(testing::waitUntil([&] { return outcome.done.load(); }));
  std::lock_guard lock(outcome.mutex);
  EXPECT_EQ(outcome.result, std::nullopt);
  EXPECT_EQ(outcome.fractions, (std::vector<double>{1.0}));
}

TEST(HostDiagnosticsTest, CancelEndsTheRunBeforeItsCompletionIsAnswered) {
  HostDiagnostics diagnostics;
  Outcome outcome;
  PropertyValue::Array hosts(20, PropertyValue("192.0.2.1"));  // never answers
  start(diagnostics, {{"hosts", PropertyValue(hosts)}}, outcome);
  std::atomic<bool> cancelled = false;
  diagnostics.cancelTests([&] { cancelled = true; });

  // The cancel's answer may come on another thread, so it is polled. Checking done afterwards
  // shows that the run's completion came first. The 40 outputs (two per host) include the steps
  // that never ran, and the last one is logged as "not run".
  ASSERT_TRUE(testing::waitUntil([&] { return cancelled.load(); }));
  EXPECT_TRUE(outcome.done);
  std::lock_guard lock(outcome.mutex);
  EXPECT_EQ(outcome.outputs.size(), 40u);
  EXPECT_EQ(*outcome.outputs.back().dictionary.at("log").asString(), "not run");
}

// Without a run, the cancel answers before it returns, so a plain bool is enough and there is
// nothing to wait for.
TEST(HostDiagnosticsTest, CancelWithNothingRunningAnswersAtOnce) {
  HostDiagnostics diagnostics;
  bool cancelled = false;
  diagnostics.cancelTests([&] { cancelled = true; });
  EXPECT_TRUE(cancelled);
}

}  // namespace
}  // namespace platform::netdiag
