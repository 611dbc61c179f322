#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/OpenSslPointers.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/WakeupPipe.h"

namespace platform::testing {

struct HttpRequest {
  std::string method;
  // The request target as sent: path and query.
  std::string target;
  std::string version;
  std::vector<std::string> headerLines;
  std::string body;
  // The application protocols the client offered during the TLS handshake.
  std::vector<std::string> offeredProtocols;
};

struct HttpResponse {
  int status = 200;
  // Left out of the answer when empty.
  std::string contentType = "text/plain";
  std::vector<std::string> headers{};
  std::string body{};
  // Sends the body as one chunk, without announcing its length.
  bool chunked = false;
  // Closes the connection without any answer.
  bool hangUp = false;
};

// An HTTP/1.1 server on 127.0.0.1 with an ephemeral port, over TLS when given a context.
// One thread takes one connection at a time and one request on it, and asks the handler
// for the answer; slow or oversized requests are dropped. Stops and joins its thread when
// destroyed, so a handler that waits must be let go first.
class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // `tls` may be null for plain HTTP. Throws std::runtime_error when it cannot listen.
  LoopbackHttpServer(Handler handler, platform::crypto::SslContextPointer tls = nullptr);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // "http://127.0.0.1:<port>" or "https://…", without a trailing slash.
  std::string base() const;
  int port() const { return port_; }
  // Connections that ended before a whole request was read (a refused certificate).
  std::size_t abortedConnections() const { return aborted_.load(); }

  // Binds an ephemeral loopback port and closes it again: a port where nothing listens.
  static int closedPort();

 private:
  void serve();
  void handle(platform::UniqueFd connection);

  const Handler handler_;
  const platform::crypto::SslContextPointer tls_;
  // Only touched on the serving thread, by the handshake and then the request.
  std::vector<std::string> offeredProtocols_;
  // Set while the listener is made, so declared before it.
  int port_ = 0;
  platform::UniqueFd listener_;
  platform::WakeupPipe stop_;
  std::atomic<std::size_t> aborted_{0};
  std::thread thread_;
};

}  // namespace platform::testing
