#include "pemmit-send/tests/LoopbackCollector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "platform/runtime/LocalSocket.h"

namespace pemmit::testing {
namespace {

constexpr int kIoTimeoutSeconds = 5;
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

platform::UniqueFd listenOnLoopback(int* port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 8) != 0) {
    throw std::runtime_error("bind");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

platform::WakeupPipe stopPipe() {
  auto pipe = platform::WakeupPipe::create();
  if (!pipe) throw std::runtime_error("wake-up pipe");
  return pipe.take();
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool readSome(SSL* ssl, std::string* into) {
  char buffer[16 * 1024];
  const int got = SSL_read(ssl, buffer, sizeof buffer);
  if (got <= 0) return false;
  into->append(buffer, static_cast<std::size_t>(got));
  return true;
}

bool writeAll(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    const int written = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

const char* reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

int selectProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                   const unsigned char* in, unsigned int inLength, void* collector) {
  auto* offered = static_cast<std::vector<std::string>*>(collector);
  offered->clear();
  *out = nullptr;
  for (unsigned int i = 0; i < inLength;) {
    const unsigned int length = in[i];
    if (i + 1 + length > inLength) break;
    offered->emplace_back(reinterpret_cast<const char*>(in + i + 1), length);
    if (offered->back() == "http/1.1") {
      *out = in + i + 1;
      *outLength = static_cast<unsigned char>(length);
    }
    i += 1 + length;
  }
  return *out ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

LoopbackCollector::LoopbackCollector()
    : context_(SSL_CTX_new(TLS_server_method())),
      listener_(listenOnLoopback(&port_)),
      stop_(stopPipe()) {
  // A client that gives up mid-answer must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  if (!context_ || SSL_CTX_use_certificate(context_.get(), certificate_.certificate()) != 1 ||
      SSL_CTX_use_PrivateKey(context_.get(), certificate_.key()) != 1) {
    throw std::runtime_error("TLS context");
  }
  SSL_CTX_set_alpn_select_cb(context_.get(), selectProtocol, &offeredProtocols_);
  thread_ = std::thread([this] { serve(); });
}

LoopbackCollector::~LoopbackCollector() {
  stop_.wake();
  thread_.join();
}

std::string LoopbackCollector::url() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/receive3";
}

void LoopbackCollector::setReply(CollectorReply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

std::vector<ReceivedRequest> LoopbackCollector::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackCollector::serve() {
  for (;;) {
    pollfd fds[] = {{listener_.get(), POLLIN, 0}, {stop_.readFd(), POLLIN, 0}};
    if (platform::retryOnEintr([&] { return ::poll(fds, 2, -1); }) < 0) return;
    if (fds[1].revents != 0) return;
    auto connection = platform::acceptConnection(listener_.get(), /*nonBlocking=*/false);
    if (connection) handle(connection.take());
  }
}

void LoopbackCollector::handle(platform::UniqueFd connection) {
  const timeval timeout{kIoTimeoutSeconds, 0};
  ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

  const platform::crypto::SslPointer ssl(SSL_new(context_.get()));
  offeredProtocols_.clear();
  SSL_set_fd(ssl.get(), connection.get());
  if (SSL_accept(ssl.get()) != 1) {
    ++aborted_;
    return;
  }

  std::string data;
  std::size_t headerEnd = std::string::npos;
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHeaderBytes || !readSome(ssl.get(), &data)) {
      ++aborted_;
      return;
    }
  }

  ReceivedRequest request;
  request.offeredProtocols = offeredProtocols_;
  std::size_t contentLength = 0;
  bool expectsContinue = false;
  std::string_view head(data.data(), headerEnd);
  bool first = true;
  while (!head.empty()) {
    const std::size_t end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    if (first) {
      first = false;
      const std::size_t space1 = line.find(' ');
      const std::size_t space2 = line.find(' ', space1 + 1);
      request.method = line.substr(0, space1);
      request.target = line.substr(space1 + 1, space2 - space1 - 1);
      request.version = line.substr(space2 + 1);
      continue;
    }
    request.headerLines.emplace_back(line);
    const std::string lower = lowered(line);
    if (lower.starts_with("content-length:")) {
      contentLength = std::strtoul(lower.c_str() + 15, nullptr, 10);
    } else if (lower.starts_with("expect:") && lower.find("100-continue") != std::string::npos) {
      expectsContinue = true;
    }
  }
  if (expectsContinue && !writeAll(ssl.get(), "HTTP/1.1 100 Continue\r\n\r\n")) {
    ++aborted_;
    return;
  }
  request.body = data.substr(headerEnd + 4);
  while (request.body.size() < contentLength) {
    if (!readSome(ssl.get(), &request.body)) {
      ++aborted_;
      return;
    }
  }

  CollectorReply reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    reply = reply_;
  }
  if (reply.hangUp) return;
  std::string answer =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
  for (const std::string& header : reply.headers) answer += header + "\r\n";
  answer += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  answer += "Connection: close\r\n\r\n";
  answer += reply.body;
  if (writeAll(ssl.get(), answer)) SSL_shutdown(ssl.get());
}

std::string closedPortUrl() {
  int port = 0;
  // The port is free again as soon as the socket closes; nothing else takes it in the
  // moment a test needs it.
  listenOnLoopback(&port);
  return "https://127.0.0.1:" + std::to_string(port) + "/receive3";
}

void clearProxyEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

}  // namespace pemmit::testing
