#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "quillet/app/QueueDrain.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;

// A block that waits, at most this long, for the drain's end: an end that waits for the
// block cannot come sooner.
constexpr auto kHold = 200ms;
constexpr auto kLimit = 10s;

// A service that owns its queue, as the agent's services do.
template <typename Queue>
struct Service {
  std::shared_ptr<Queue> queue;
};

// What a block of the service does while it holds it.
struct Hold {
  std::promise<void> entered;
  std::promise<void> endReached;
  std::shared_future<void> end = endReached.get_future().share();
  std::atomic<bool> finished{false};

  void run() {
    entered.set_value();
    end.wait_for(kHold);
    finished = true;
  }
};

void post(platform::DispatchQueue& queue, std::function<void()> block) {
  queue.async(std::move(block));
}
void post(platform::OperationQueue& queue, std::function<void()> block) {
  queue.addOperation(std::move(block));
}

// Makes a service whose queue runs `block` while the block holds the service, and hands
// the queue to `drain`.
template <typename Queue>
std::shared_ptr<void> startHeldBlock(std::shared_ptr<Queue> queue, QueueDrain& drain,
                                     std::function<void()> block) {
  auto service = std::make_shared<Service<Queue>>(Service<Queue>{queue});
  post(*queue, [weak = std::weak_ptr(service), block = std::move(block)] {
    if (const auto held = weak.lock()) block();
  });
  drain.add(std::move(queue));
  return service;
}

TEST(QueueDrainTest, ItsEndWaitsForABlockThatOutlivedItsService) {
  using Start =
      std::function<std::shared_ptr<void>(QueueDrain & drain, std::function<void()> block)>;
  const std::vector<std::pair<std::string, Start>> cases = {
      {"dispatch queue",
       [](QueueDrain& drain, std::function<void()> block) {
         return startHeldBlock(platform::DispatchQueue::create("test.drain"), drain,
                               std::move(block));
       }},
      {"operation queue",
       [](QueueDrain& drain, std::function<void()> block) {
         return startHeldBlock(platform::OperationQueue::create("test.drain"), drain,
                               std::move(block));
       }},
  };
  for (const auto& [name, start] : cases) {
    SCOPED_TRACE(name);
    // Shared with the block, which a drain that does not wait leaves running.
    const auto hold = std::make_shared<Hold>();
    auto drain = std::make_unique<QueueDrain>();
    auto service = start(*drain, [hold] { hold->run(); });
    ASSERT_EQ(hold->entered.get_future().wait_for(kLimit), std::future_status::ready);
    // The block now holds the last reference: the service ends on its own queue.
    service.reset();
    drain.reset();
    const bool finishedAtEnd = hold->finished;
    hold->endReached.set_value();
    EXPECT_TRUE(finishedAtEnd);
  }
}

TEST(QueueDrainTest, SuspendedQueuesEndWithoutRunningWhatTheyHold) {
  std::atomic<int> ran{0};
  auto drain = std::make_unique<QueueDrain>();
  const auto dispatch = platform::DispatchQueue::create("test.drain.dispatch");
  dispatch->suspend();
  dispatch->async([&ran] { ++ran; });
  const auto operations = platform::OperationQueue::create("test.drain.operations",
                                                           /*suspended=*/true);
  operations->addOperation([&ran] { ++ran; });
  drain->add(dispatch);
  drain->add(operations);

  auto ended = std::async(std::launch::async, [&drain] { drain.reset(); });
  ASSERT_EQ(ended.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(operations->operationCount(), 0u);
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace quillet
