/*
 * Carries calls between two ends over a Channel: outgoing calls become encoded Message payloads,
 * and incoming payloads are posted through this connection's inbox on a RoundRobinQueue so they
 * run on the connection's DispatchQueue. resume() gives the channel a sink that posts each payload
 * and the channel's end as tasks. received() matches replies to pending calls by id, or runs the
 * exported method with a one-shot Reply, then payloadHandled() lets the channel read on. end()
 * changes state under mutex_ and takes out the channel, slot and self-reference there. It queues
 * the failure of pending calls and the end handler, and closes the channel after releasing the
 * lock.
 */
#include "platform/xpc/Connection.h"

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/runtime/Format.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/Logger.h"
#include "platform/xpc/LoopbackChannel.h"
#include "platform/xpc/Message.h"
#include "platform/xpc/ServiceDirectory.h"
#include "platform/xpc/SocketChannel.h"

namespace platform::xpc {

// A payload of exactly kMaxMessageSize passes the size check in send(), so the decoder's read
// limit must accept it too; the assertion keeps the two equal.
static_assert(Message::kReadLimits.maxBytes == Connection::kMaxMessageSize,
              "every payload a connection carries can be read");

// The cause is kept as the underlying error, e.g. EBADMSG for a malformed message or ENOBUFS from
// the channel.
Error Connection::interruptedError(const OptionalError& cause) {
  Error error{kErrorDomain, kInterruptedCode, "Connection interrupted"};
  if (cause) error.underlying = std::make_shared<const Error>(*cause);
  return error;
}

Error Connection::invalidError() { return Error{kErrorDomain, kInvalidCode, "Connection invalid"}; }

Result<std::shared_ptr<Connection>> Connection::connectToService(
    std::string_view serviceName, std::shared_ptr<DispatchQueue> queue) {
  auto path = ServiceDirectory::socketPath(serviceName);
  if (!path) return path.error();
  auto socket = connectLocalSocket(path.value(), SocketType::stream);
  if (!socket) return socket.error();
  // The peer is read from the socket before socket.take() hands its ownership to the channel.
  auto peer = Peer::ofSocket(socket.value().get());
  if (!peer) return peer.error();
  auto channel =
      SocketChannel::create(socket.take(), kMaxMessageSize, kMaxQueuedBytes, kMaxUnhandledMessages);
  if (!channel) return channel.error();
  return create(channel.take(), peer.take(), Role::client,
                RoundRobinQueue::create(std::move(queue)));
}

// Both ends report this process as their peer, and each end gets its own RoundRobinQueue over its
// own queue.
Connection::LoopbackPair Connection::makeLoopbackPair(std::shared_ptr<DispatchQueue> clientQueue,
                                                      std::shared_ptr<DispatchQueue> serviceQueue) {
  auto [clientEnd, serviceEnd] = LoopbackChannel::makePair();
  return {create(std::move(clientEnd), Peer::ofThisProcess(), Role::client,
                 RoundRobinQueue::create(std::move(clientQueue))),
          create(std::move(serviceEnd), Peer::ofThisProcess(), Role::service,
                 RoundRobinQueue::create(std::move(serviceQueue)))};
}

std::shared_ptr<Connection> Connection::create(std::unique_ptr<Channel> channel, Peer peer,
                                               Role role, std::shared_ptr<RoundRobinQueue> turns,
                                               ConnectionSlots::Slot slot) {
  // Built with new because the constructor is private, which std::make_shared cannot reach.
  return std::shared_ptr<Connection>(
      new Connection(std::move(channel), std::move(peer), role, std::move(turns), std::move(slot)));
}

Connection::Connection(std::unique_ptr<Channel> channel, Peer peer, Role role,
                       std::shared_ptr<RoundRobinQueue> turns, ConnectionSlots::Slot slot)
    : role_(role),
      peer_(std::move(peer)),
      turns_(std::move(turns)),
      queue_(turns_->queue()),
      slot_(std::move(slot)),
      channel_(std::move(channel)) {}

Connection::~Connection() {
  // Only a connection that was never resumed, or has ended, gets here; the first may
  // still hold its channel.
  if (channel_) channel_->close();
}

void Connection::setExportedObject(ExportedObject object) {
  std::lock_guard lock(mutex_);
  // Kept as a pointer to const so received() can copy it under the lock and look up a method
  // outside it, unaffected by a later replacement or by invalidation resetting it.
  exportedObject_ = std::make_shared<const ExportedObject>(std::move(object));
}

void Connection::setInvalidationHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  invalidationHandler_ = std::move(handler);
}

void Connection::setInterruptionHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  interruptionHandler_ = std::move(handler);
}

void Connection::resume() {
  std::lock_guard lock(mutex_);
  // A second resume(), or one after the connection ended, does nothing, so start() is called at
  // most once from here.
  if (state_ != State::created) return;
  state_ = State::resumed;
  self_ = shared_from_this();
  // The sink holds the connection weakly: while resumed it is alive through self_, and
  // after that nothing it would hear matters.
  // The end goes through the same turns as the messages, so it follows them.
  const std::weak_ptr<Connection> weak = weak_from_this();
  channel_->start(Channel::Sink{
      .received =
          [weak, turns = turns_, inbox = inbox_](std::string payload) {
            turns->post(inbox, [weak, payload = std::move(payload)] {
              // Once the connection is freed the payload is dropped. After end(), payloadHandled()
              // finds no channel and does nothing.
              if (auto self = weak.lock()) {
                self->received(payload);
                self->payloadHandled();
              }
            });
          },
      .ended =
          [weak, turns = turns_, inbox = inbox_](const OptionalError& cause) {
            turns->post(inbox, [weak, cause] {
              if (auto self = weak.lock()) self->channelEnded(cause);
            });
          },
  });
}

// From interrupted this still proceeds, so an interrupted connection is invalidated and its
// handlers released; once invalidated, end() returns at once.
void Connection::invalidate() { end(State::invalidated, invalidError()); }

void Connection::holdSlot(ConnectionSlots::Slot slot) {
  std::lock_guard lock(mutex_);
  // After end() channel_ is null, so a slot given to an ended connection is released on return
  // instead of held.
  if (channel_) slot_ = std::move(slot);
}

void Connection::payloadHandled() {
  std::lock_guard lock(mutex_);
  if (channel_) channel_->payloadHandled();
}

RemoteProxy Connection::remoteObjectProxyWithErrorHandler(RemoteProxy::ErrorHandler errorHandler) {
  // The proxy holds the connection weakly, so proxies alone do not keep it alive.
  return RemoteProxy(weak_from_this(), queue_, std::move(errorHandler));
}

Error Connection::stateError() const {
  return state_ == State::interrupted ? interruptedError() : invalidError();
}

void Connection::send(std::string_view method, PropertyValue arguments,
                      RemoteProxy::ReplyHandler reply,
                      const RemoteProxy::ErrorHandler& errorHandler) {
  Message message;
  message.method = std::string(method);
  message.body = std::move(arguments);
  OptionalError failure;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::interrupted || state_ == State::invalidated) {
      failure = stateError();
    } else if (reply) {
      // Ids are taken only for calls with a reply handler, rising from 1 under the lock; one-way
      // calls keep no PendingCall.
      message.replyId = nextReplyId_++;
    }
  }
  if (!failure) {
    // Encoded outside the lock: a large value takes a while.
    auto payload = Message::encode(message);
    if (!payload) {
      failure = payload.error();
    } else if (payload.value().size() > kMaxMessageSize) {
      failure = Error::posix(EMSGSIZE);
    } else {
      // sendPayload checks the state again, as the connection may end while the message is being
      // encoded.
      failure =
          sendPayload(payload.take(), message.replyId, PendingCall{std::move(reply), errorHandler});
    }
  }
  if (failure && errorHandler) {
    // Failures reach the error handler on the connection's queue, never on the caller's thread.
    queue_->async([errorHandler, error = std::move(*failure)] { errorHandler(error); });
  }
}

void Connection::sendReply(std::uint64_t replyId, PropertyValue value) {
  Message message;
  message.kind = Message::Kind::reply;
  message.body = std::move(value);
  message.replyId = replyId;
  auto payload = Message::encode(message);
  if (payload && payload.value().size() > kMaxMessageSize) payload = Error::posix(EMSGSIZE);
  if (!payload) {
    // The caller hears why instead of waiting for a reply that cannot come.
    Logger::global()->error(format("XPC: reply %llu cannot be sent: %s",
                                   static_cast<unsigned long long>(replyId),
                                   payload.error().fullDescription().c_str()));
    // The body is replaced by the error so the caller's error handler hears it; if even that
    // cannot be encoded, nothing is sent and the call waits until the connection ends.
    message.body = PropertyValue();
    message.error = payload.error();
    payload = Message::encode(message);
    if (!payload) return;
  }
  // The result is ignored: a reply to an ended connection is dropped.
  sendPayload(payload.take());
}

OptionalError Connection::sendPayload(std::string payload, std::optional<std::uint64_t> pendingId,
                                      PendingCall pending) {
  std::lock_guard lock(mutex_);
  if (state_ == State::interrupted || state_ == State::invalidated) return stateError();
  // Registered before the send under the same lock, so a reply cannot be handled before its entry
  // exists.
  if (pendingId) pending_.emplace(*pendingId, std::move(pending));
  channel_->send(std::move(payload));
  return std::nullopt;
}

void Connection::received(const std::string& payload) {
  auto message = Message::decode(payload);
  if (!message) {
    Logger::global()->error(format("XPC: malformed message from pid %d", peer_.pid));
    // A malformed payload ends the connection as a lost peer would: a client's is interrupted, a
    // service's invalidated.
    end(role_ == Role::client ? State::interrupted : State::invalidated,
        interruptedError(Error::posix(EBADMSG)));
    return;
  }

  if (message->kind == Message::Kind::reply) {
    PendingCall pending;
    {
      std::lock_guard lock(mutex_);
      const auto found = pending_.find(*message->replyId);
      if (found == pending_.end()) return;  // the call already failed
      pending = std::move(found->second);
      pending_.erase(found);
    }
    if (message->error) {
      // Handlers run outside the lock, so they may call back into the connection.
      if (pending.errorHandler) pending.errorHandler(*message->error);
    } else if (pending.reply) {
      pending.reply(std::move(message->body));
    }
    return;
  }

  std::shared_ptr<const ExportedObject> exported;
  {
    std::lock_guard lock(mutex_);
    // Requests arriving after the connection was interrupted or invalidated are dropped.
    if (state_ != State::resumed) return;
    exported = exportedObject_;
  }
  const Method* method = nullptr;
  if (exported) {
    const auto found = exported->find(message->method);
    if (found != exported->end()) method = &found->second;
  }
  if (!method) {
    Logger::global()->error(
        format("XPC: no method '%s' for pid %d", message->method.c_str(), peer_.pid));
    // No reply is sent, so a caller waiting for one keeps waiting until the connection ends and
    // fails its call.
    return;
  }
  Reply reply;
  if (message->replyId) {
    reply = [weak = weak_from_this(), replyId = *message->replyId,
             sent = std::make_shared<std::atomic<bool>>(false)](PropertyValue value) {
      // The shared flag makes only the first call send, from whichever thread calls first. A reply
      // kept past the connection's life sends nothing.
      if (sent->exchange(true)) return;
      if (auto self = weak.lock()) self->sendReply(replyId, std::move(value));
    };
  }
  (*method)(message->body, std::move(reply));
}

void Connection::channelEnded(const OptionalError& cause) {
  // ENOBUFS from the channel is logged here because it means the peer let more than
  // kMaxQueuedBytes pile up.
  if (cause && cause->code == ENOBUFS) {
    Logger::global()->error(
        format("XPC: pid %d reads too little: more than %zu bytes waited for it; connection closed",
               peer_.pid, kMaxQueuedBytes));
  }
  // The same split by role as for a malformed message applies when the channel ends.
  end(role_ == Role::client ? State::interrupted : State::invalidated, interruptedError(cause));
}

void Connection::end(State state, const Error& error) {
  // Given back after the channel below is gone, with its socket and thread.
  ConnectionSlots::Slot slot;
  std::unique_ptr<Channel> channel;
  // Releasing self_ inside the lock could destroy the connection, mutex included, while locked;
  // the local keeps it until the function returns.
  std::shared_ptr<Connection> keptAlive;
  {
    std::lock_guard lock(mutex_);
    // For example, interrupted then invalidated passes twice, but a second interrupted returns
    // here.
    if (state_ == State::invalidated || state_ == state) return;
    state_ = state;
    channel = std::move(channel_);
    slot = std::move(slot_);
    keptAlive = std::move(self_);
    // Queued under the lock, so that whoever finds the connection ended also finds its
    // handlers queued.
    queue_->async([self = shared_from_this(), state, error, pending = std::exchange(pending_, {})] {
      for (const auto& [replyId, call] : pending) {
        if (call.errorHandler) call.errorHandler(error);
      }
      self->runEndHandler(state);
    });
  }
  // Closing the socket is what tells the peer.
  if (channel) channel->close();
}

void Connection::runEndHandler(State state) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (state == State::invalidated) {
      // Invalidation clears both handlers and the exported object, releasing what their captures
      // hold; an interruption copies its handler, which stays set until then.
      handler = std::exchange(invalidationHandler_, nullptr);
      interruptionHandler_ = nullptr;
      exportedObject_.reset();
    } else {
      handler = interruptionHandler_;
    }
  }
  if (handler) handler();
}

}  // namespace platform::xpc
