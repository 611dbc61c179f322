/*
 * Checks how OwnedThread ends depending on which thread releases it, with the Owner handle telling
 * the loop whether its owner is gone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "platform/runtime/OwnedThread.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(OwnedThreadTest, ReleasedOnItsOwnThreadItLetsGoAndTellsTheLoop) {
  std::promise<void> placed;
  std::promise<bool> ownerGone;
  auto thread = std::make_unique<OwnedThread>();
  *thread =
      OwnedThread([&, placedFuture = placed.get_future().share()](const OwnedThread::Owner& owner) {
        placedFuture.wait();
        const bool goneBefore = owner.gone();
        // Resetting the unique_ptr destroys the OwnedThread from its own thread; owner.gone() must
        // turn true only after that.
        thread.reset();  // the owner's end, on the thread itself
        ownerGone.set_value(!goneBefore && owner.gone());
      });
  placed.set_value();
  auto answer = ownerGone.get_future();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(answer.get());
}

TEST(OwnedThreadTest, ReleasedElsewhereItWaitsForTheLoop) {
  bool ended = false;
  {
    OwnedThread thread([&](const OwnedThread::Owner& owner) {
      std::this_thread::sleep_for(20ms);
      // Destruction on another thread waits for the loop, so ended is set before the scope closes.
      ended = !owner.gone();
    });
  }
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace platform
