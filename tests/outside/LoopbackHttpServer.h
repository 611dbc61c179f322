#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/OpenSslPointers.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/WakeupPipe.h"

namespace outside {

struct HttpRequest {
  std::string method;
  // The request target as sent: path and query.
  std::string target;
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain";
  std::vector<std::string> headers{};
  std::string body{};
};

// An HTTP/1.1 server on 127.0.0.1 with an ephemeral port, over TLS when given a context.
// One thread takes one connection at a time and one request on it; slow or oversized
// requests are dropped. Stops and joins its thread when destroyed.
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

 private:
  void serve();
  void handle(platform::UniqueFd connection);

  const Handler handler_;
  const platform::crypto::SslContextPointer tls_;
  int port_ = 0;
  platform::UniqueFd listener_;
  platform::WakeupPipe stop_;
  std::thread thread_;
};

}  // namespace outside
