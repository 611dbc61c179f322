/*
 * Checks that a FolderWatcher's handler may release the last reference to its own watcher while
 * more events are still waiting to be handed on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>

#include "platform/netconfig/FolderWatcher.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace platform::netconfig {
namespace {

using namespace std::chrono_literals;

TEST(FolderWatcherTest, TheHandlerMayDropTheLastReferenceToItsWatcher) {
  const testing::TemporaryDirectory folder;
  struct Shared {
    std::mutex mutex;
    std::shared_ptr<FolderWatcher> watcher;  // guarded by mutex
    std::promise<void> dropped;
  };
  const auto shared = std::make_shared<Shared>();
  // The handler takes the watcher under the lock and releases it outside. Later events find it
  // null and return, so set_value runs only once.
  auto created =
      FolderWatcher::create({folder.path()}, [shared](const std::string&, const std::string&) {
        std::shared_ptr<FolderWatcher> last;
        {
          std::lock_guard lock(shared->mutex);
          if (!shared->watcher) return;
          last = std::move(shared->watcher);
        }
        last.reset();
        shared->dropped.set_value();
      });
  ASSERT_TRUE(created);
  {
    std::lock_guard lock(shared->mutex);
    // The watcher is stored only after create returns; events before that find no watcher and are
    // ignored.
    shared->watcher = created.take();
  }
  // Several events, so the loop has more to hand on after the call that dropped it.
  for (const char* name : {"a.plist", "b.plist", "c.plist"}) std::ofstream(folder / name) << "x";
  // The 10 s bound makes a hang fail the test instead of blocking it.
  EXPECT_EQ(shared->dropped.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace platform::netconfig
