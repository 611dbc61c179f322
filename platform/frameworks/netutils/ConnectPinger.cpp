/*
 * Measures reachability by timing a TCP connect. pingOnce() resolves the host and opens a
 * non-blocking socket to the first address found. It then waits for the connect in poll slices of
 * at most 50 ms, so a stop request is seen quickly. Its result, seconds or -1, feeds the counting
 * and averaging in SequentialPinger::run(). A refused connection is timed like a completed one.
 */
#include "platform/frameworks/netutils/ConnectPinger.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>

#include "platform/runtime/Errno.h"

namespace platform::netutils {
namespace {

// How often a waiting ping looks whether it was stopped.
constexpr int kStopCheckMilliseconds = 50;

// Lets a unique_ptr free getaddrinfo() results with freeaddrinfo() on every return path.
struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

}  // namespace

ConnectPinger::ConnectPinger(std::string hostName, unsigned numberOfPings, double timeout,
                             std::uint16_t port)
    : SequentialPinger(numberOfPings),
      hostName_(std::move(hostName)),
      timeout_(timeout),
      port_(port) {}

ConnectPinger::~ConnectPinger() { stopAndJoin(); }

// The port is captured by value, so every pinger this factory makes targets that same port.
PingerFactory ConnectPinger::factory(std::uint16_t port) {
  return [port](const std::string& hostName, unsigned numberOfPings, double timeout) {
    return std::make_shared<ConnectPinger>(hostName, numberOfPings, timeout, port);
  };
}

double ConnectPinger::pingOnce(const std::stop_token& stop) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The clock starts before name resolution, so the reported time includes the lookup.
  const auto started = std::chrono::steady_clock::now();
  if (getaddrinfo(hostName_.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0) {
    return -1;
  }
  const std::unique_ptr<addrinfo, AddrInfoDeleter> info(found);
  UniqueFd fd(::socket(info->ai_family, info->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                       info->ai_protocol));
  if (!fd) return -1;
  // A non-blocking connect normally reports EINPROGRESS. An immediate ECONNREFUSED is still an
  // answer and is timed, while any other error fails the ping.
  if (::connect(fd.get(), info->ai_addr, info->ai_addrlen) != 0 && errno != EINPROGRESS) {
    return errno == ECONNREFUSED
               ? std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
               : -1;
  }
  const auto deadline = started + std::chrono::duration<double>(timeout_);
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return -1;
    pollfd waiting{fd.get(), POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // Sleeps at most 50 ms. The +1 keeps a sub-millisecond remainder from truncating to a zero
    // timeout: 0.4 ms left gives a count of 0, plus 1, so a 1 ms wait.
    const int ready = ::poll(
        &waiting, 1, std::min<int>(kStopCheckMilliseconds, static_cast<int>(left.count()) + 1));
    if (ready < 0 && errno != EINTR) return -1;
    if (ready <= 0) continue;
    int socketError = 0;
    socklen_t length = sizeof socketError;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &socketError, &length);
    // A refusal reported after the wait counts as an answer too, so it is timed like a completed
    // connect.
    if (socketError != 0 && socketError != ECONNREFUSED) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  return -1;
}

}  // namespace platform::netutils
