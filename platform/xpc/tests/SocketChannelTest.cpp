/*
 * Checks that a SocketChannel's sink callbacks may close the channel, or drop the last outside
 * reference to it, from inside the callback itself, both when a message arrives and when the peer
 * goes away. Each case shares SinkState with its callbacks, and the test waits on the promise that
 * the callback fulfils once it has let the channel go.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "platform/runtime/FdIo.h"
#include "platform/xpc/FrameReader.h"
#include "platform/xpc/SocketChannel.h"

namespace platform::xpc {
namespace {

using namespace std::chrono_literals;

// What a sink shares with the test: the reference it may drop, and when it is done.
struct SinkState {
  std::mutex mutex;
  std::shared_ptr<SocketChannel> channel;  // guarded by mutex
  // Fulfilled by letGo, once per case.
  std::promise<void> done;
};

TEST(SocketChannelTest, ASinkCallMayCloseOrDropItsChannel) {
  const struct {
    const char* name;
    bool onEnd;  // else on a message
    bool drop;   // else close
  } cases[] = {
      {"closed when a message arrives", false, false},
      {"dropped when a message arrives", false, true},
      {"dropped when the peer goes", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    // The channel owns one end of the socket pair, and the test keeps the other as the peer.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd peer(ends[1]);
    auto created = SocketChannel::create(UniqueFd(ends[0]), 1024, 65536, 4);
    ASSERT_TRUE(created);
    const auto state = std::make_shared<SinkState>();
    // After this, state holds the test's only reference to the channel.
    state->channel = created.take();
    // When dropping, letGo moves the reference out of state, so the reset below releases it inside
    // the callback; when closing, it copies the reference and closes the channel. The lock is
    // released before either step.
    const auto letGo = [state, drop = c.drop] {
      std::shared_ptr<SocketChannel> channel;
      {
        std::lock_guard lock(state->mutex);
        channel = drop ? std::move(state->channel) : state->channel;
      }
      if (drop) {
        channel.reset();
      } else {
        channel->close();
      }
      state->done.set_value();
    };
    state->channel->start(Channel::Sink{
        .received =
            [letGo, onEnd = c.onEnd](std::string) {
              if (!onEnd) letGo();
            },
        .ended =
            [letGo, onEnd = c.onEnd](const OptionalError&) {
              if (onEnd) letGo();
            },
    });

    // Closing the peer end makes the channel end; otherwise one framed message is sent, and
    // writeAll's result is empty on success.
    if (c.onEnd) {
      peer.reset();
    } else {
      ASSERT_FALSE(writeAll(peer.get(), FrameReader::frame("hello")));
    }
    // A bounded wait makes a hang or a callback that never runs fail the case instead of blocking
    // the test run.
    ASSERT_EQ(state->done.get_future().wait_for(10s), std::future_status::ready);
    std::lock_guard lock(state->mutex);
    state->channel.reset();  // a closed channel is let go from here
  }
}

}  // namespace
}  // namespace platform::xpc
