#include "platform/xpc/SocketChannel.h"

#include <poll.h>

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
                                                             std::size_t maxQueued) {
  if (auto error = setNonBlocking(socket.get())) return *error;
  auto wakeup = WakeupPipe::create();
  if (!wakeup) return wakeup.error();
  return std::unique_ptr<SocketChannel>(
      new SocketChannel(std::move(socket), wakeup.take(), maxPayload, maxQueued));
}

SocketChannel::SocketChannel(UniqueFd socket, WakeupPipe wakeup, std::uint32_t maxPayload,
                             std::size_t maxQueued)
    : socket_(std::move(socket)),
      wakeup_(std::move(wakeup)),
      maxQueued_(maxQueued),
      reader_(maxPayload) {}

SocketChannel::~SocketChannel() { close(); }

void SocketChannel::start(Sink sink) {
  if (stopRequested_ || thread_.joinable()) return;
  thread_ = OwnedThread(
      [this, sink = std::move(sink)](const OwnedThread::Owner& owner) { run(owner, sink); });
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

void SocketChannel::run(const OwnedThread::Owner& owner, const Sink& sink) {
  std::vector<char> buffer(kReceiveCapacity);
  for (;;) {
    const bool writing = hasQueued();
    std::array<pollfd, 2> watched{{
        {wakeup_.readFd(), POLLIN, 0},
        {socket_.get(), static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0},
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
    if (events & (POLLIN | POLLHUP | POLLERR)) {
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
        // Handed on once the reader is done, since a sink call may end the channel.
        std::vector<std::string> payloads;
        const auto status =
            reader_.feed(std::string_view(buffer.data(), received.value()),
                         [&](std::string payload) { payloads.push_back(std::move(payload)); });
        for (std::string& payload : payloads) {
          if (stopRequested_) break;
          sink.received(std::move(payload));
          if (owner.gone()) return;
        }
        if (status == FrameReader::Status::tooLarge) {
          sink.ended(Error::posix(EMSGSIZE));
          return;
        }
      }
    }
    // A write that fails leaves nothing queued; the end comes from the reading side.
    if (writing && (events & (POLLOUT | POLLERR | POLLHUP))) writeQueued();
  }
}

}  // namespace platform::xpc
