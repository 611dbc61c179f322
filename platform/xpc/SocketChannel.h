#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/Errno.h"
#include "platform/runtime/OwnedThread.h"
#include "platform/runtime/Result.h"
#include "platform/runtime/WakeupPipe.h"
#include "platform/xpc/Channel.h"
#include "platform/xpc/FrameReader.h"

namespace platform::xpc {

// A channel over a connected local stream socket. A thread of its own, started by
// start(), writes the queued frames as the socket takes them and reads the peer's; it
// reads nothing before, so a peer that is never started on is closed unread. While a
// number of payloads handed to the sink are not yet handled (payloadHandled()), it
// reads no further: the peer's bytes wait in the socket, and a peer that sends faster
// than its messages are handled is held back there instead of filling this process.
// Unlike other channels it may be closed or destroyed from a sink call (one that drops
// the last reference to it): the thread then ends after that call, without waiting for
// itself.
class SocketChannel : public Channel {
 public:
  // The most bytes one read takes from the socket (any number of frames).
  static constexpr std::size_t kReceiveCapacity = 65536;

  // Takes a connected stream socket; incoming payloads above `maxPayload` end the
  // channel (EMSGSIZE), and so does a send that would leave more than `maxQueued` bytes
  // waiting for the peer to read them (ENOBUFS): what was queued is dropped. Reading
  // pauses while `maxUnhandled` (at least 1) received payloads are not handled.
  static Result<std::unique_ptr<SocketChannel>> create(UniqueFd socket, std::uint32_t maxPayload,
                                                       std::size_t maxQueued,
                                                       std::size_t maxUnhandled);
  ~SocketChannel() override;
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;

  void start(Sink sink) override;
  void payloadHandled() override;
  void send(std::string payload) override;
  void close() override;

 private:
  SocketChannel(UniqueFd socket, WakeupPipe wakeup, std::uint32_t maxPayload, std::size_t maxQueued,
                std::size_t maxUnhandled);

  enum class HandOn { handedOn, tooLarge, channelGone };

  void run(const OwnedThread::Owner& owner, const Sink& sink);
  bool mayHandOn() const { return unhandled_ < maxUnhandled_; }
  // Hands the payloads that `unread` completes to the sink while few enough wait.
  HandOn handOn(const OwnedThread::Owner& owner, std::string_view& unread, const Sink& sink);
  bool hasQueued();
  bool overQueued();
  // Writes queued frames as far as the socket takes them now; the error when the stream
  // broke, after which nothing more is written.
  OptionalError writeQueued();

  const UniqueFd socket_;
  const WakeupPipe wakeup_;
  const std::size_t maxQueued_;
  const std::size_t maxUnhandled_;
  FrameReader reader_;  // the thread's only
  // Payloads handed to the sink and not yet handled.
  std::atomic<std::size_t> unhandled_{0};

  std::mutex mutex_;
  // Frames not yet written, oldest first, and how much of the first has been.
  std::deque<std::string> queued_;  // guarded by mutex_
  std::size_t writtenOfFirst_ = 0;  // guarded by mutex_
  std::size_t queuedBytes_ = 0;     // guarded by mutex_; of every frame in queued_
  bool writeFailed_ = false;        // guarded by mutex_
  bool overQueued_ = false;         // guarded by mutex_; the thread then ends the channel

  // Set before the wake-up that asks the thread to stop, so a full wake-up pipe loses
  // nothing.
  std::atomic<bool> stopRequested_{false};
  OwnedThread thread_;
};

}  // namespace platform::xpc
