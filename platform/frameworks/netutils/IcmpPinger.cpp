/*
 * Sends ICMP echo requests over a non-blocking IPv4 datagram socket and times each matching reply,
 * returning seconds or -1 to SequentialPinger::run(). Each ping resolves the host again, opens its
 * own socket and tags its request with the next sequence number. It then polls in slices of at
 * most 50 ms so a stop request is noticed. When such sockets cannot be opened, the factory falls
 * back to TCP connect pingers.
 */
#include "platform/frameworks/netutils/IcmpPinger.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/frameworks/netutils/ConnectPinger.h"
#include "platform/runtime/Errno.h"

namespace platform::netutils {
namespace {

constexpr int kStopCheckMilliseconds = 50;

struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

UniqueFd openIcmpSocket() {
  return UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
}

}  // namespace

IcmpPinger::IcmpPinger(std::string hostName, unsigned numberOfPings, double timeout)
    : SequentialPinger(numberOfPings), hostName_(std::move(hostName)), timeout_(timeout) {}

IcmpPinger::~IcmpPinger() { stopAndJoin(); }

// Probes by opening a socket, which the UniqueFd closes again on return.
bool IcmpPinger::available() { return static_cast<bool>(openIcmpSocket()); }

PingerFactory IcmpPinger::factoryOrConnect() {
  // The choice is made once, when the factory is built, not for each pinger.
  if (!available()) return ConnectPinger::factory();
  return [](const std::string& hostName, unsigned numberOfPings, double timeout) {
    return std::make_shared<IcmpPinger>(hostName, numberOfPings, timeout);
  };
}

double IcmpPinger::pingOnce(const std::stop_token& stop) {
  const auto started = std::chrono::steady_clock::now();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(hostName_.c_str(), nullptr, &hints, &found) != 0) return -1;
  const std::unique_ptr<addrinfo, AddrInfoDeleter> info(found);
  const UniqueFd fd = openIcmpSocket();
  if (!fd) return -1;

  // The kernel fills in the identifier and the checksum of datagram echo requests.
  icmphdr request{};
  request.type = ICMP_ECHO;
  // The counter is unsigned short, so it wraps after 65535. Both sides of the later comparison are
  // in network byte order.
  request.un.echo.sequence = htons(++sequence_);
  if (::sendto(fd.get(), &request, sizeof request, 0, info->ai_addr, info->ai_addrlen) < 0) {
    return -1;
  }
  const auto deadline = started + std::chrono::duration<double>(timeout_);
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return -1;
    pollfd waiting{fd.get(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const int ready = ::poll(
        &waiting, 1, std::min<int>(kStopCheckMilliseconds, static_cast<int>(left.count()) + 1));
    if (ready < 0 && errno != EINTR) return -1;
    if (ready <= 0) continue;
    std::array<unsigned char, 512> reply{};
    const ssize_t got = ::recv(fd.get(), reply.data(), reply.size(), 0);
    // Datagrams shorter than an ICMP header are ignored and the wait goes on.
    if (got < static_cast<ssize_t>(sizeof(icmphdr))) continue;
    icmphdr answer{};
    // The header is copied out rather than cast, since the byte buffer need not be aligned for
    // icmphdr.
    std::memcpy(&answer, reply.data(), sizeof answer);
    // Replies of another type or sequence are skipped, and the loop keeps waiting until the
    // deadline for the matching one.
    if (answer.type == ICMP_ECHOREPLY && answer.un.echo.sequence == request.un.echo.sequence) {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
  }
  return -1;
}

}  // namespace platform::netutils
