#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"
#include "platform/runtime/Result.h"
#include "platform/xpc/Channel.h"
#include "platform/xpc/ConnectionSlots.h"
#include "platform/xpc/FrameReader.h"
#include "platform/xpc/Peer.h"
#include "platform/xpc/RemoteProxy.h"
#include "platform/xpc/RoundRobinQueue.h"

namespace platform::xpc {

class Listener;

// One connection between two processes (or two ends of a loopback): each end may export
// an object, a table of methods the peer calls by name, and reaches the peer's through
// remote proxies. Messages are property-list values.
//
// Every handler of a connection (exported methods, reply and error handlers, the
// invalidation and interruption handlers) runs on the queue the connection was given,
// one at a time, in the order the messages came. The connections a listener accepted
// share its queue and take turns on it (RoundRobinQueue), so a message waits for at most
// one message of each other connection, however many they sent.
//
// Lifetime: a connection is set up (exported object, handlers), then resumed; nothing
// the peer sent is read before resume(). A resumed connection keeps itself alive until
// it ends, so an owner may hold it weakly. It ends by invalidate(), or when the peer goes
// away: a client's connection to a named service is then interrupted (interruption
// handler), a connection a listener accepted is invalidated (invalidation handler). An
// interrupted connection is not made again: its calls fail until it is invalidated, and
// a new connection reaches a new instance of the service. After invalidation the
// exported object and handlers are released, which breaks any cycle through their
// captures.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The largest message payload either way. Larger outgoing ones fail at the caller
  // (EMSGSIZE); a peer that announces a larger one has its connection ended before the
  // payload is read.
  static constexpr std::uint32_t kMaxMessageSize = 8 * 1024 * 1024;
  // The most bytes waiting for a peer to read them: two messages of the largest size.
  // A peer that lets more pile up has its connection ended (ENOBUFS), so one that never
  // reads cannot make this process hold what is sent to it.
  static constexpr std::size_t kMaxQueuedBytes =
      2 * (std::size_t{kMaxMessageSize} + FrameReader::kHeaderSize);
  // The most messages from the peer that wait on the queue at once, received but not
  // yet handled. Beyond it the peer's stream is not read until they drain, so one peer
  // holds at most this many in memory.
  static constexpr std::size_t kMaxUnhandledMessages = 4;

  // The errors of connections that ended, in the domain and with the codes callers on
  // the original platform compare against.
  static constexpr const char* kErrorDomain = "NSCocoaErrorDomain";
  static constexpr long kInterruptedCode = 4097;
  static constexpr long kInvalidCode = 4099;
  // What calls waiting for a reply get when the peer went away (`cause`: how the stream
  // ended, when it broke), and what calls get once the connection was invalidated.
  static Error interruptedError(const OptionalError& cause = {});
  static Error invalidError();

  // A method's reply; empty for a one-way call. It may be called from any thread, later
  // than the method returned; only its first call counts. A method that never calls it
  // sends no reply.
  using Reply = std::function<void(PropertyValue value)>;
  using Method = std::function<void(const PropertyValue& arguments, Reply reply)>;
  using ExportedObject = std::map<std::string, Method, std::less<>>;
  using Handler = std::function<void()>;

  // A client made the connection (connectToService); a service accepted it (Listener).
  enum class Role { client, service };

  // A connection to the listener of `serviceName` (see ServiceDirectory), not yet
  // resumed. Fails when no listener of that name is there.
  static Result<std::shared_ptr<Connection>> connectToService(std::string_view serviceName,
                                                              std::shared_ptr<DispatchQueue> queue);

  // Two connected ends inside this process, without a socket, for tests; neither is
  // resumed. Messages are encoded and limited as between processes.
  struct LoopbackPair {
    std::shared_ptr<Connection> client;
    std::shared_ptr<Connection> service;
  };
  static LoopbackPair makeLoopbackPair(std::shared_ptr<DispatchQueue> clientQueue,
                                       std::shared_ptr<DispatchQueue> serviceQueue);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Set before resume(); the methods the peer may call. Calls of other names are
  // dropped with a log line.
  void setExportedObject(ExportedObject object);
  void setInvalidationHandler(Handler handler);
  void setInterruptionHandler(Handler handler);

  // Starts receiving. Calls made before it are sent once it runs.
  void resume();
  // Ends the connection from this side, from any thread (a handler of its own
  // included): calls waiting for replies fail with kInvalidCode, then the invalidation
  // handler runs. Later calls fail the same way. When it returns, those handlers are
  // queued, also when the connection had ended already.
  void invalidate();

  // A proxy of the peer's exported object whose failures go to `errorHandler` (which
  // may be empty).
  RemoteProxy remoteObjectProxyWithErrorHandler(RemoteProxy::ErrorHandler errorHandler);

  Role role() const { return role_; }
  // The peer as it was when the connection was made.
  const Peer& peer() const { return peer_; }
  pid_t processIdentifier() const { return peer_.pid; }
  const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

 private:
  friend class Listener;
  friend class RemoteProxy;

  enum class State { created, resumed, interrupted, invalidated };

  struct PendingCall {
    RemoteProxy::ReplyHandler reply;
    RemoteProxy::ErrorHandler errorHandler;
  };

  // Received messages run on `turns`' queue, taking turns with the other connections
  // there. `slot`, when given, is held until the channel is closed.
  static std::shared_ptr<Connection> create(std::unique_ptr<Channel> channel, Peer peer, Role role,
                                            std::shared_ptr<RoundRobinQueue> turns,
                                            ConnectionSlots::Slot slot = {});
  Connection(std::unique_ptr<Channel> channel, Peer peer, Role role,
             std::shared_ptr<RoundRobinQueue> turns, ConnectionSlots::Slot slot);

  // From RemoteProxy, any thread.
  void send(std::string_view method, PropertyValue arguments, RemoteProxy::ReplyHandler reply,
            const RemoteProxy::ErrorHandler& errorHandler);
  void sendReply(std::uint64_t replyId, PropertyValue value);
  // Queues `payload` unless the connection has ended; the error then. Takes mutex_.
  OptionalError sendPayload(std::string payload, std::optional<std::uint64_t> pendingId = {},
                            PendingCall pending = {});

  // Trades the slot the connection holds for `slot`, unless it has ended.
  void holdSlot(ConnectionSlots::Slot slot);

  // On the queue.
  void received(const std::string& payload);
  // Tells the channel that one received message was handled.
  void payloadHandled();
  void channelEnded(const OptionalError& cause);
  void runEndHandler(State state);

  // Moves to `state` (interrupted or invalidated) unless the connection has already gone
  // further, failing the waiting calls with `error`.
  void end(State state, const Error& error);
  // The error a call gets from a connection in `state`. Caller holds mutex_.
  Error stateError() const;

  const Role role_;
  const Peer peer_;
  const std::shared_ptr<RoundRobinQueue> turns_;
  const std::shared_ptr<DispatchQueue> queue_;
  // What the channel received and how it ended, waiting for this connection's turn.
  const std::shared_ptr<RoundRobinQueue::Source> inbox_ =
      std::make_shared<RoundRobinQueue::Source>();

  mutable std::mutex mutex_;
  State state_ = State::created;  // guarded by mutex_
  // Declared first, so that it is given back after the channel is gone.
  ConnectionSlots::Slot slot_;                            // guarded by mutex_; goes with channel_
  std::unique_ptr<Channel> channel_;                      // guarded by mutex_; none once ended
  std::shared_ptr<Connection> self_;                      // guarded by mutex_; set while resumed
  std::uint64_t nextReplyId_ = 1;                         // guarded by mutex_
  std::map<std::uint64_t, PendingCall> pending_;          // guarded by mutex_
  std::shared_ptr<const ExportedObject> exportedObject_;  // guarded by mutex_
  Handler invalidationHandler_;                           // guarded by mutex_
  Handler interruptionHandler_;                           // guarded by mutex_
};

}  // namespace platform::xpc
