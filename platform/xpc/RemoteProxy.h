#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"

namespace platform::xpc {

class Connection;

// Calls the methods of the object the peer exports on one connection. Each call with a
// reply ends in exactly one of two ways, on the connection's queue: its reply handler
// with the peer's value, or the proxy's error handler (the message could not be sent,
// or the connection ended before the reply came). A call the peer never answers waits
// until the connection ends. The proxy holds its connection weakly and may be kept and
// copied freely.
class RemoteProxy {
 public:
  using ReplyHandler = std::function<void(PropertyValue value)>;
  using ErrorHandler = std::function<void(const Error& error)>;

  // A one-way call; the error handler hears only of a message that could not be sent.
  void call(std::string_view method, PropertyValue arguments) const;
  // A call whose one reply goes to `reply`.
  void call(std::string_view method, PropertyValue arguments, ReplyHandler reply) const;

 private:
  friend class Connection;

  RemoteProxy(std::weak_ptr<Connection> connection, std::shared_ptr<DispatchQueue> queue,
              ErrorHandler errorHandler)
      : connection_(std::move(connection)),
        queue_(std::move(queue)),
        errorHandler_(std::move(errorHandler)) {}

  std::weak_ptr<Connection> connection_;
  // Where the error handler runs when the connection object is gone.
  std::shared_ptr<DispatchQueue> queue_;
  ErrorHandler errorHandler_;
};

}  // namespace platform::xpc
