#pragma once

#include <memory>

namespace platform::xpc {

class Connection;

// Decides whom a listener lets in. The listener itself lets in only peers that run as
// this process's user; the delegate says which of their programs it serves.
class ListenerDelegate {
 public:
  virtual ~ListenerDelegate() = default;

  // Asked on the listener's queue for every new peer of this user, before anything the
  // peer sent is read; `connection->peer()` tells its pid, uid and executable. To
  // accept, set the connection up (exported object, handlers), resume it and answer
  // true. A refused connection is closed unread.
  virtual bool shouldAcceptNewConnection(const std::shared_ptr<Connection>& connection) = 0;
};

}  // namespace platform::xpc
