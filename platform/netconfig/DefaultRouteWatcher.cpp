/*
 * Reads the IPv4 routing table with a one-shot rtnetlink dump and watches for changes on a thread
 * of its own. create subscribes a non-blocking socket to route, address and link announcements,
 * then takes the first reading. The thread waits on that socket and on a stop pipe. After each
 * burst it drains the announcements, reads the table again, and calls the handler only when the
 * answer flips. The destructor wakes the pipe and joins the thread.
 */
#include "platform/netconfig/DefaultRouteWatcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/netconfig/DefaultRouteScan.h"
#include "platform/runtime/FdIo.h"

namespace platform::netconfig {
namespace {

// A dump the kernel does not finish in this time counts as failed rather than
// holding the watcher (or the caller) for ever.
constexpr timeval kDumpReceiveLimit{2, 0};
// Large enough for a full datagram of a busy routing table.
constexpr std::size_t kReceiveBufferSize = 32768;

// Groups 0 subscribes to nothing: a plain socket for one request and its answer.
Result<UniqueFd> routeSocket(unsigned groups, bool nonBlocking) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0),
                       NETLINK_ROUTE));
  if (!fd) return Error::posixCall("socket", errno);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = groups;
  // nl_pid left 0 lets the kernel assign the socket's port.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Error::posixCall("bind", errno);
  }
  return fd;
}

// Process-wide and atomic, so concurrent dumps on different threads never share a number.
unsigned nextSequence() {
  static std::atomic<unsigned> sequence{1};
  return sequence.fetch_add(1);
}

}  // namespace

Result<bool> DefaultRouteWatcher::hasDefaultRoute() {
  auto socket = routeSocket(0, false);
  if (!socket) return socket.error();
  const int fd = socket.value().get();
  // A dump that stalls makes the blocking read fail after the limit, and that failure is returned.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kDumpReceiveLimit, sizeof kDumpReceiveLimit) !=
      0) {
    return Error::posixCall("setsockopt", errno);
  }

  const unsigned sequence = nextSequence();
  struct {
    nlmsghdr header;
    rtmsg route;
  } request{};
  // Only the family is set in rtmsg; with NLM_F_DUMP this asks for every IPv4 route in every
  // table.
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  request.route.rtm_family = AF_INET;
  // nl_pid 0 addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (retryOnEintr([&] {
        return ::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                        sizeof kernel);
      }) < 0) {
    return Error::posixCall("send", errno);
  }

  DefaultRouteScan scan(sequence);
  std::string buffer(kReceiveBufferSize, '\0');
  while (scan.status() == DefaultRouteScan::Status::needMore) {
    const auto received = readSome(fd, buffer.data(), buffer.size());
    if (!received) return received.error();
    // A zero-length read ends the dump early and counts as a protocol error.
    if (received.value() == 0) return Error::posixCall("read", EPROTO);
    scan.feed(std::string_view(buffer.data(), received.value()));
  }
  if (scan.status() == DefaultRouteScan::Status::failed) return Error::posixCall("read", EPROTO);
  return scan.foundDefaultRoute();
}

Result<std::unique_ptr<DefaultRouteWatcher>> DefaultRouteWatcher::create(Handler handler) {
  // Subscribed before the first reading, so no change falls between the two.
  auto announcements = routeSocket(RTMGRP_IPV4_ROUTE | RTMGRP_IPV4_IFADDR | RTMGRP_LINK, true);
  if (!announcements) return announcements.error();
  auto initial = hasDefaultRoute();
  if (!initial) return initial.error();
  auto stop = WakeupPipe::create();
  if (!stop) return stop.error();
  return std::unique_ptr<DefaultRouteWatcher>(new DefaultRouteWatcher(
      announcements.take(), stop.take(), initial.value(), std::move(handler)));
}

DefaultRouteWatcher::DefaultRouteWatcher(UniqueFd announcements, WakeupPipe stop, bool initial,
                                         Handler handler)
    : announcements_(std::move(announcements)),
      stop_(std::move(stop)),
      initial_(initial),
      // The thread owns the handler, which may outlive the watcher by the call that
      // dropped it.
      thread_([this, handler = std::move(handler)](const OwnedThread::Owner& owner) {
        run(owner, handler);
      }) {}

DefaultRouteWatcher::~DefaultRouteWatcher() {
  stop_.wake();
  thread_.join();
}

void DefaultRouteWatcher::run(const OwnedThread::Owner& owner, const Handler& handler) {
  // Starts from the answer create gave, so the first reading that matches it stays silent.
  bool known = initial_;
  std::string buffer(kReceiveBufferSize, '\0');
  for (;;) {
    pollfd entries[2] = {{announcements_.get(), POLLIN, 0}, {stop_.readFd(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stopping wins even when announcements are waiting.
    if (entries[1].revents != 0) return;
    // The announcements only say that something changed: take them all (an overrun,
    // ENOBUFS, says the same), then read the table once.
    for (;;) {
      const auto received = readSome(announcements_.get(), buffer.data(), buffer.size());
      if (!received && received.error().code == ENOBUFS) continue;
      // On the non-blocking socket, an empty queue ends the drain with an error, as does any
      // failure other than ENOBUFS.
      if (!received || received.value() == 0) break;
    }
    const auto now = hasDefaultRoute();
    // A failed reading is skipped without a call; the next burst reads again.
    if (!now || now.value() == known) continue;
    known = now.value();
    handler(known);
    // The handler may have dropped the watcher; in that case no member is touched again.
    if (owner.gone()) return;
  }
}

}  // namespace platform::netconfig
