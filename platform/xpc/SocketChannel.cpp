#include "platform/xpc/SocketChannel.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"

namespace platform::xpc {
namespace {

bool wouldBlock(const Error& error) { return error.code == EAGAIN || error.code == EWOULDBLOCK; }

}  // namespace

Result<std::unique_ptr<SocketChannel>> SocketChannel::create(UniqueFd socket,
                                                             std::uint32_t maxPayload,
                                                             std::size_t maxQueued,
                                                             std::size_t maxUnhandled) {
  if (auto error = setNonBlocking(socket.get())) return *error;
  auto wakeup = WakeupPipe::create();
  if (!wakeup) return wakeup.error();
  return std::unique_ptr<SocketChannel>(new SocketChannel(std::move(socket), wakeup.take(),
                                                          maxPayload, maxQueued,
                                                          std::max<std::size_t>(maxUnhandled, 1)));
}

SocketChannel::SocketChannel(UniqueFd socket, WakeupPipe wakeup, std::uint32_t maxPayload,
                             std::size_t maxQueued, std::size_t maxUnhandled)
    : socket_(std::move(socket)),
      wakeup_(std::move(wakeup)),
      maxQueued_(maxQueued),
      maxUnhandled_(maxUnhandled),
      reader_(maxPayload) {}

SocketChannel::~SocketChannel() { close(); }

void SocketChannel::start(Sink sink) {
  if (stopRequested_ || thread_.joinable()) return;
  thread_ = OwnedThread(
      [this, sink = std::move(sink)](const OwnedThread::Owner& owner) { run(owner, sink); });
}

void SocketChannel::payloadHandled() {
  // Only the step below the limit can find the thread paused.
  if (unhandled_.fetch_sub(1) == maxUnhandled_) wakeup_.wake();
}

void SocketChannel::send(std::string payload) {
  {
    std::lock_guard lock(mutex_);
    if (writeFailed_ || overQueued_) return;
    if (payload.size() + FrameReader::kHeaderSize > maxQueued_ - queuedBytes_) {
      // Ended by the thread, which alone talks to the sink.
      overQueued_ = true;
      queued_.clear();
      queuedBytes_ = 0;
      writtenOfFirst_ = 0;
    } else {
      queued_.push_back(FrameReader::frame(payload));
      queuedBytes_ += queued_.back().size();
    }
  }
  wakeup_.wake();
}

bool SocketChannel::overQueued() {
  std::lock_guard lock(mutex_);
  return overQueued_;
}

void SocketChannel::close() {
  stopRequested_ = true;
  wakeup_.wake();
  thread_.join();
}

bool SocketChannel::hasQueued() {
  std::lock_guard lock(mutex_);
  return !queued_.empty();
}

OptionalError SocketChannel::writeQueued() {
  std::lock_guard lock(mutex_);
  while (!queued_.empty()) {
    const std::string& frame = queued_.front();
    const auto sent =
        sendSome(socket_.get(), frame.data() + writtenOfFirst_, frame.size() - writtenOfFirst_);
    if (!sent) {
      if (wouldBlock(sent.error())) return std::nullopt;
      // What is left can never arrive; the peer's own messages may still be read.
      writeFailed_ = true;
      queued_.clear();
      queuedBytes_ = 0;
      writtenOfFirst_ = 0;
      return sent.error();
    }
    writtenOfFirst_ += sent.value();
    if (writtenOfFirst_ < frame.size()) return std::nullopt;
    queuedBytes_ -= frame.size();
    queued_.pop_front();
    writtenOfFirst_ = 0;
  }
  return std::nullopt;
}

SocketChannel::HandOn SocketChannel::handOn(const OwnedThread::Owner& owner,
                                            std::string_view& unread, const Sink& sink) {
  while (!unread.empty() && mayHandOn()) {
    auto payload = reader_.next(unread);
    if (reader_.tooLarge()) return HandOn::tooLarge;
    if (!payload || stopRequested_) continue;
    ++unhandled_;
    sink.received(std::move(*payload));
    // A sink call may have ended the channel: nothing of it may be touched any more.
    if (owner.gone()) return HandOn::channelGone;
  }
  return HandOn::handedOn;
}

void SocketChannel::run(const OwnedThread::Owner& owner, const Sink& sink) {
  std::vector<char> buffer(kReceiveCapacity);
  // The part of the last read not handed on yet, for want of room among the unhandled.
  std::string_view unread;
  for (;;) {
    switch (handOn(owner, unread, sink)) {
      case HandOn::handedOn:
        break;
      case HandOn::channelGone:
        return;
      case HandOn::tooLarge:
        sink.ended(Error::posix(EMSGSIZE));
        return;
    }
    // The socket is read again once the last read is used up and there is room; until
    // then it is not watched for input (nor for its end, which comes after the input).
    const bool reading = unread.empty() && mayHandOn();
    const bool writing = hasQueued();
    const short wanted = static_cast<short>((reading ? POLLIN : 0) | (writing ? POLLOUT : 0));
    std::array<pollfd, 2> watched{{
        {wakeup_.readFd(), POLLIN, 0},
        {wanted != 0 ? socket_.get() : -1, wanted, 0},
    }};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      sink.ended(Error::posixCall("poll", errno));
      return;
    }
    if (watched[0].revents) {
      wakeup_.drain();
      if (stopRequested_) {
        // What the socket takes at once still reaches the peer, so a reply sent just
        // before the end is not lost; a peer that reads nothing cannot hold the end up.
        writeQueued();
        return;
      }
      if (overQueued()) {
        sink.ended(Error::posix(ENOBUFS));
        return;
      }
    }

    const short events = watched[1].revents;
    // Reading comes first: a peer that answered and went away is heard out before
    // the broken write to it is noticed.
    if (reading && (events & (POLLIN | POLLHUP | POLLERR))) {
      const auto received = readSome(socket_.get(), buffer.data(), buffer.size());
      if (!received) {
        if (!wouldBlock(received.error()) && received.error().code != EINTR) {
          sink.ended(received.error());
          return;
        }
      } else if (received.value() == 0) {
        sink.ended(std::nullopt);
        return;
      } else {
        unread = std::string_view(buffer.data(), received.value());
      }
    }
    // A write that fails leaves nothing queued; the end comes from the reading side.
    if (writing && (events & (POLLOUT | POLLERR | POLLHUP))) writeQueued();
  }
}

}  // namespace platform::xpc
