/*
 * Two channel objects share one Shared block, indexed by side 0 or 1, and each operation holds its
 * mutex. send() passes a payload straight to the other side's sink or queues it in that side's
 * inbox. start() drains the inbox into the new sink, and close() ends the other side at once or
 * marks peerClosed for its start().
 */
#include "platform/xpc/LoopbackChannel.h"

namespace platform::xpc {

std::pair<std::unique_ptr<LoopbackChannel>, std::unique_ptr<LoopbackChannel>>
LoopbackChannel::makePair() {
  auto shared = std::make_shared<Shared>();
  return {std::unique_ptr<LoopbackChannel>(new LoopbackChannel(shared, 0)),
          std::unique_ptr<LoopbackChannel>(new LoopbackChannel(shared, 1))};
}

LoopbackChannel::~LoopbackChannel() { close(); }

void LoopbackChannel::start(Sink sink) {
  std::lock_guard lock(shared_->mutex);
  End& self = shared_->ends[side_];
  if (self.closed || self.started) return;
  self.started = true;
  for (std::string& payload : self.inbox) sink.received(std::move(payload));
  self.inbox.clear();
  if (self.peerClosed) {
    // Queued payloads are delivered before ended(), and the sink is not kept, so nothing more
    // reaches it.
    sink.ended(std::nullopt);
    return;
  }
  self.sink = std::move(sink);
}

void LoopbackChannel::send(std::string payload) {
  std::lock_guard lock(shared_->mutex);
  const End& self = shared_->ends[side_];
  End& peer = shared_->ends[1 - side_];
  if (self.closed || peer.closed) return;
  if (peer.sink) {
    peer.sink->received(std::move(payload));
  } else {
    peer.inbox.push_back(std::move(payload));
  }
}

void LoopbackChannel::close() {
  std::lock_guard lock(shared_->mutex);
  End& self = shared_->ends[side_];
  if (self.closed) return;
  self.closed = true;
  self.sink.reset();
  self.inbox.clear();
  End& peer = shared_->ends[1 - side_];
  if (peer.closed) return;
  if (peer.sink) {
    // The sink is moved out and cleared before ended() is called, so the peer's End holds no sink
    // afterwards.
    const Sink sink = std::move(*peer.sink);
    peer.sink.reset();
    sink.ended(std::nullopt);
  } else {
    peer.peerClosed = true;
  }
}

}  // namespace platform::xpc
