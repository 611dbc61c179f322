/*
 * Forwards a proxy's calls to its connection while that object still exists. Once the connection
 * object is gone, only the error handler runs, asynchronously on the stored queue, with the
 * connection's invalid error.
 */
#include "platform/xpc/RemoteProxy.h"

#include "platform/xpc/Connection.h"

namespace platform::xpc {

void RemoteProxy::call(std::string_view method, PropertyValue arguments) const {
  call(method, std::move(arguments), nullptr);
}

void RemoteProxy::call(std::string_view method, PropertyValue arguments, ReplyHandler reply) const {
  if (auto connection = connection_.lock()) {
    connection->send(method, std::move(arguments), std::move(reply), errorHandler_);
    return;
  }
  if (errorHandler_) {
    queue_->async([errorHandler = errorHandler_] { errorHandler(Connection::invalidError()); });
  }
}

}  // namespace platform::xpc
