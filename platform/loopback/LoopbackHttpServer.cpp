#include "platform/loopback/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/runtime/LocalSocket.h"

namespace platform::testing {
namespace {

// Limits that keep a silent or flooding client from holding the single serving thread: 5 seconds
// per socket read or write, 64 KiB of headers, 8 MiB of body.
constexpr int kIoTimeoutSeconds = 5;
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

platform::UniqueFd listenOnLoopback(int* port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then reports the chosen one through port.
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 16) != 0) {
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

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const char* reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Lower-case hexadecimal, as chunk sizes are written: 26 gives "1a".
std::string hex(std::size_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", value);
  return text;
}

// Picks "http/1.1" when offered, and keeps what the client offered for its request.
int selectProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                   const unsigned char* in, unsigned int inLength, void* offeredProtocols) {
  // The input is in ALPN wire form, each name led by its length byte: "\x02h2\x08http/1.1" yields
  // offered {"h2", "http/1.1"} and selects the second; a length running past the end stops the
  // scan.
  auto* offered = static_cast<std::vector<std::string>*>(offeredProtocols);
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
  // NOACK lets the handshake go on without a selected protocol instead of failing it.
  return *out ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_NOACK;
}

// One connection's bytes, plain or through TLS.
class Stream {
 public:
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  // Returns false on end of stream, error or receive timeout; each call appends at most 16 KiB.
  bool readSome(std::string* into) const {
    char buffer[16 * 1024];
    const long got =
        ssl_ ? SSL_read(ssl_, buffer, sizeof buffer)
             : platform::retryOnEintr([&] { return ::recv(fd_, buffer, sizeof buffer, 0); });
    if (got <= 0) return false;
    into->append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  // Loops because send and SSL_write may take fewer bytes than given; MSG_NOSIGNAL turns a closed
  // peer into a failed write instead of SIGPIPE.
  bool writeAll(std::string_view bytes) const {
    while (!bytes.empty()) {
      const long written = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                : platform::retryOnEintr([&] {
                                    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                                  });
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

 private:
  const int fd_;
  SSL* const ssl_;
};

// Reads one request; false when the client sent none in time or too much.
bool readRequest(const Stream& stream, HttpRequest* request) {
  std::string data;
  std::size_t headerEnd = std::string::npos;
  // The size check runs before each read, so the header buffer can pass 64 KiB by up to one read
  // before the request is refused.
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHeaderBytes || !stream.readSome(&data)) return false;
  }
  std::size_t contentLength = 0;
  bool expectsContinue = false;
  std::string_view head(data.data(), headerEnd);
  bool first = true;
  while (!head.empty()) {
    const std::size_t end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    // A request line such as "GET /path HTTP/1.1" splits at its first two spaces into method
    // "GET", target "/path" and version "HTTP/1.1".
    if (first) {
      first = false;
      const std::size_t space1 = line.find(' ');
      const std::size_t space2 = line.find(' ', space1 + 1);
      if (space1 == std::string_view::npos || space2 == std::string_view::npos) return false;
      request->method = line.substr(0, space1);
      request->target = line.substr(space1 + 1, space2 - space1 - 1);
      request->version = line.substr(space2 + 1);
      continue;
    }
    request->headerLines.emplace_back(line);
    const std::string lower = lowered(line);
    if (lower.starts_with("content-length:")) {
      // The offset 15 skips "content-length:", and strtoul skips the spaces after it; a value that
      // does not parse gives 0.
      contentLength = std::strtoul(lower.c_str() + 15, nullptr, 10);
    } else if (lower.starts_with("expect:") && lower.find("100-continue") != std::string::npos) {
      expectsContinue = true;
    }
  }
  if (contentLength > kMaxBodyBytes) return false;
  // A client waiting for 100 Continue sends no body until it gets it, so the reply must come
  // before the body reads.
  if (expectsContinue && !stream.writeAll("HTTP/1.1 100 Continue\r\n\r\n")) return false;
  // Bytes that arrived together with the headers start the body; reading then continues until it
  // reaches Content-Length.
  request->body = data.substr(headerEnd + 4);
  while (request->body.size() < contentLength) {
    if (!stream.readSome(&request->body)) return false;
  }
  return true;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler, platform::crypto::SslContextPointer tls)
    : handler_(std::move(handler)),
      tls_(std::move(tls)),
      listener_(listenOnLoopback(&port_)),
      stop_(stopPipe()) {
  // Set before the thread starts so the first handshake already records the offered protocols.
  if (tls_) SSL_CTX_set_alpn_select_cb(tls_.get(), selectProtocol, &offeredProtocols_);
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stop_.wake();
  thread_.join();
}

std::string LoopbackHttpServer::base() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

int LoopbackHttpServer::closedPort() {
  int port = 0;
  // The port is free again as soon as the socket closes; nothing else takes it in the
  // moment a test needs it.
  listenOnLoopback(&port);
  return port;
}

void LoopbackHttpServer::serve() {
  for (;;) {
    pollfd fds[] = {{listener_.get(), POLLIN, 0}, {stop_.readFd(), POLLIN, 0}};
    // Blocks with no timeout until a connection or the stop signal arrives; a poll error ends
    // serving.
    if (platform::retryOnEintr([&] { return ::poll(fds, 2, -1); }) < 0) return;
    // Stop wins when both are ready, so the destructor's join never waits on a pending client.
    if (fds[1].revents != 0) return;
    auto connection = platform::acceptConnection(listener_.get(), /*nonBlocking=*/false);
    if (connection) handle(connection.take());
  }
}

void LoopbackHttpServer::handle(platform::UniqueFd connection) {
  // The accepted connection is blocking, so these timeouts make a stalled client's reads and
  // writes fail after 5 seconds instead of holding the serving thread.
  const timeval timeout{kIoTimeoutSeconds, 0};
  ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  platform::crypto::SslPointer ssl;
  // Cleared before the handshake so a connection without ALPN does not carry the previous one's
  // protocols; the callback refills it during SSL_accept.
  offeredProtocols_.clear();
  if (tls_) {
    ssl.reset(SSL_new(tls_.get()));
    if (!ssl) return;
    SSL_set_fd(ssl.get(), connection.get());
    if (SSL_accept(ssl.get()) != 1) {
      // Failed handshakes and unreadable requests are counted in aborted_; a failed SSL_new is
      // not.
      ++aborted_;
      return;
    }
  }
  const Stream stream(connection.get(), ssl.get());
  HttpRequest request;
  request.offeredProtocols = offeredProtocols_;
  if (!readRequest(stream, &request)) {
    ++aborted_;
    return;
  }
  const HttpResponse response = handler_(request);
  // With hangUp the connection closes on return with nothing sent.
  if (response.hangUp) return;
  std::string answer =
      "HTTP/1.1 " + std::to_string(response.status) + " " + reasonOf(response.status) + "\r\n";
  if (!response.contentType.empty()) answer += "Content-Type: " + response.contentType + "\r\n";
  for (const std::string& header : response.headers) answer += header + "\r\n";
  // A HEAD reply keeps every header, including the body's length, but sends no body.
  const bool withBody = request.method != "HEAD";
  if (response.chunked) {
    answer += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    if (withBody && !response.body.empty()) {
      // The whole body goes out as one chunk: 26 bytes give "1a\r\n", the bytes and "\r\n", then
      // the closing "0\r\n\r\n"; an empty body sends only the closing chunk.
      answer += hex(response.body.size()) + "\r\n" + response.body + "\r\n";
    }
    if (withBody) answer += "0\r\n\r\n";
  } else {
    answer += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    answer += "Connection: close\r\n\r\n";
    if (withBody) answer += response.body;
  }
  // The TLS close notice is sent only after the whole answer was written.
  if (stream.writeAll(answer) && ssl) SSL_shutdown(ssl.get());
}

}  // namespace platform::testing
