#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Error.h"
#include "platform/runtime/OwnedThread.h"

namespace quillet::network {

// Plain HTTP "POST" requests without a body, one per connection, all running at once
// on a thread of the session's own; response bodies are only counted. Nothing is kept
// between requests (no cookies, cache or credentials).
class PayloadSession {
 public:
  // Called on the session's thread when connection `index` ended, with no error when
  // the response arrived whole. Answering true sends the same request again on it;
  // when the session was cancelled meanwhile the request is not sent and the connection
  // is called once more, with cancelledError(), whose answer is not looked at. So every
  // connection's last call is one answered false or one with cancelledError().
  using ConnectionEnd =
      std::function<bool(std::size_t index, const platform::OptionalError& error)>;

  // The error every connection still running ends with after invalidateAndCancel().
  static platform::Error cancelledError();

  PayloadSession(std::vector<std::string> urls, std::chrono::seconds requestTimeout,
                 ConnectionEnd connectionEnd);
  // Cancels what still runs and waits for the session's thread. From a ConnectionEnd
  // (which dropped the last reference) it does not wait: the thread then ends the other
  // connections with cancelledError() on its own.
  ~PayloadSession();
  PayloadSession(const PayloadSession&) = delete;
  PayloadSession& operator=(const PayloadSession&) = delete;

  void start();
  // Ends every running connection with cancelledError(); no request starts afterwards.
  void invalidateAndCancel();
  // Body bytes received over all connections, repeated requests included.
  std::int64_t receivedBytes() const { return receivedBytes_; }

 private:
  struct Multi;

  static std::shared_ptr<Multi> makeMulti();
  // The session's loop; returns at once when a ConnectionEnd dropped the session.
  void run(const platform::OwnedThread::Owner& owner, Multi& transfers,
           const ConnectionEnd& connectionEnd);
  // Ends each connection still running with cancelledError(); needs no session.
  static void endRemaining(Multi& multi, const ConnectionEnd& connectionEnd);
  static std::size_t countBody(char* data, std::size_t size, std::size_t count, void* session);

  const std::vector<std::string> urls_;
  const std::chrono::seconds requestTimeout_;
  // Shared with the session's thread, which may outlive the session (see the destructor).
  const std::shared_ptr<const ConnectionEnd> connectionEnd_;
  const std::shared_ptr<Multi> multi_;
  std::atomic<std::int64_t> receivedBytes_{0};
  std::atomic<bool> cancelled_{false};
  platform::OwnedThread thread_;
};

}  // namespace quillet::network
