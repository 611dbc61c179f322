/*
 * Exercises PayloadSession and DownloadTest against PayloadServer. The PayloadSession handler
 * receives a connection index and an optional error. These handlers return true after a clean end
 * to fetch again and false to stop. The first test cancels from inside the handler while the
 * handler is also asking for a restart. The second test drops the last owning reference from
 * within an end callback. The third test cancels whole download tests at random moments many
 * times, and it requires each one to finish and report exactly one final result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "quillet/network/DownloadTest.h"
#include "quillet/network/PayloadSession.h"
#include "quillet/network/tests/PayloadServer.h"

namespace quillet::network {
namespace {

using namespace std::chrono_literals;
using platform::testing::waitUntil;

TEST(PayloadSessionTest, ARestartAnsweredAsTheCancelArrivesStillEndsTheConnection) {
  testing::PayloadServer server(1024);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/payload1MB.bin";
  std::mutex mutex;
  // Per connection: how often it ended without error, and how often for good.
  std::map<std::size_t, int> restarts;
  std::map<std::size_t, int> ends;
  // The pointer is filled in before start(), because the handler dereferences it on the second
  // clean end.
  PayloadSession* session = nullptr;
  PayloadSession payloads({url, url}, 5s,
                          [&](std::size_t index, const platform::OptionalError& error) {
                            std::lock_guard lock(mutex);
                            if (error) {
                              ++ends[index];
                              return false;
                            }
                            // The cancel arrives between the answer's decision and its return.
                            if (++restarts[index] == 2) session->invalidateAndCancel();
                            return true;
                          });
  session = &payloads;
  payloads.start();
  // A map with two entries means each connection has ended at least once. The checks below then
  // require that neither connection ended twice, despite the restart request made alongside the
  // cancel.
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(mutex);
    return ends.size() == 2;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(ends[0], 1);
  EXPECT_EQ(ends[1], 1);
}

TEST(PayloadSessionTest, AConnectionEndMayDropTheLastReferenceToItsSession) {
  testing::PayloadServer server(1024);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/payload1MB.bin";
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;  // all guarded by mutex
    std::shared_ptr<PayloadSession> session;
    std::vector<platform::OptionalError> ends;
  };
  // The handler captures Shared by value and Shared owns the session, so the session keeps Shared
  // alive. The first end breaks that loop by moving the session out.
  const auto shared = std::make_shared<Shared>();
  auto session = std::make_shared<PayloadSession>(
      std::vector<std::string>{url, url}, 5s,
      [shared](std::size_t, const platform::OptionalError& error) {
        std::shared_ptr<PayloadSession> last;
        {
          std::unique_lock lock(shared->mutex);
          // Every end waits until the test has returned from start(), so the session is never
          // destroyed while start() is still running on it.
          shared->changed.wait(lock, [&] { return shared->started; });
          shared->ends.push_back(error);
          last = std::move(shared->session);
        }
        // The release happens outside the lock, so the other connection's handler is not kept
        // waiting on the mutex while the session is torn down.
        last.reset();  // the first end drops the session, on the session's thread
        shared->changed.notify_all();
        return false;
      });
  // A plain reference is kept because ownership moves into Shared. It is only used before started
  // is set, and no handler can drop the session before that.
  PayloadSession& running = *session;
  shared->session = std::move(session);
  running.start();
  std::unique_lock lock(shared->mutex);
  shared->started = true;
  shared->changed.notify_all();
  // While it waits, the condition variable releases the mutex, which both handlers need. ends[1]
  // is whichever end came second.
  ASSERT_TRUE(shared->changed.wait_for(lock, 30s, [&] { return shared->ends.size() == 2; }));
  // The other connection still hears its end.
  ASSERT_TRUE(shared->ends[1]);
  EXPECT_EQ(shared->ends[1]->code, PayloadSession::cancelledError().code);
}

// A whole download test cancelled at random moments while its connections restart
// continually: it always ends, each time with one final result.
TEST(PayloadSessionTest, DownloadTestsCancelledAtRandomMomentsAlwaysEnd) {
  constexpr int kRuns = 60;
  constexpr auto kBound = 60s;
  testing::PayloadServer server(512);
  const auto clock = std::make_shared<platform::VirtualClock>();
  const auto timerQueue = platform::DispatchQueue::create("download-timer", clock);
  const auto logger = std::make_shared<platform::RecordingLogger>();
  // A fixed seed makes every run choose the same sequence of cancel delays.
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> delayMicroseconds(0, 3000);

  std::mutex mutex;
  std::condition_variable changed;
  int finished = 0;
  std::atomic<int> finalResults{0};
  for (int run = 0; run < kRuns; ++run) {
    DownloadTest::Settings settings;
    settings.port = server.port();
    settings.timerQueue = timerQueue;  // its clock stands still: the duration never ends
    const auto test =
        std::make_shared<DownloadTest>(HLCLocation::create("127.0.0.1", "local"), run, settings,
                                       logger, [&](const SpeedTestResult& result) {
                                         if (result.progress >= 1) ++finalResults;
                                       });
    // The runner captures the test by value, so DownloadTest stays alive while main() runs on its
    // own thread and cancel() races with it from here.
    std::thread runner([&, test] {
      test->main();
      std::lock_guard lock(mutex);
      ++finished;
      changed.notify_all();
    });
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
    test->cancel();
    {
      std::unique_lock lock(mutex);
      // Runs are sequential, so after run r exactly r + 1 mains must have returned.
      if (!changed.wait_for(lock, kBound, [&] { return finished == run + 1; })) {
        std::fprintf(stderr, "A cancelled download test never ended (run %d)\n", run);
        std::fflush(stderr);
        // The process exits rather than failing the test, because returning would destroy a
        // joinable runner thread and locals the runner still uses.
        std::_Exit(1);
      }
    }
    runner.join();
  }
  // The result handler can run on other threads, which is why finalResults is atomic. Sixty runs
  // must give exactly sixty final results: none missing and none repeated.
  EXPECT_EQ(finalResults.load(), kRuns);
}

}  // namespace
}  // namespace quillet::network
