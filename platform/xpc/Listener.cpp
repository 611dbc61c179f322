#include "platform/xpc/Listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "platform/runtime/Format.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/Logger.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/Peer.h"
#include "platform/xpc/ServiceDirectory.h"
#include "platform/xpc/SocketChannel.h"

namespace platform::xpc {
namespace {

// How long the accept thread rests after accept() failed for want of descriptors or
// memory, so that a listening socket that stays readable does not spin it.
constexpr int kAcceptBackoffMilliseconds = 100;

// The lock that the live listener of a service holds, in a file beside the socket
// (".<name>.lock": no service name begins with '.'). Whoever holds it may replace a
// socket file left by a listener that ended; a second listener of the name is refused.
Result<UniqueFd> lockServiceName(const std::string& socketPath) {
  const std::size_t slash = socketPath.rfind('/');
  const std::string lockPath =
      socketPath.substr(0, slash + 1) + "." + socketPath.substr(slash + 1) + ".lock";
  UniqueFd lock(retryOnEintr([&] {
    return ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  }));
  if (!lock) return Error::posixCall("open", errno);
  if (retryOnEintr([&] { return ::flock(lock.get(), LOCK_EX | LOCK_NB); }) != 0) {
    return errno == EWOULDBLOCK ? Error::posix(EADDRINUSE) : Error::posixCall("flock", errno);
  }
  return lock;
}

}  // namespace

Result<std::shared_ptr<Listener>> Listener::create(std::string serviceName,
                                                   std::shared_ptr<DispatchQueue> queue) {
  auto path = ServiceDirectory::socketPath(serviceName);
  if (!path) return path.error();
  auto nameLock = lockServiceName(path.value());
  if (!nameLock) return nameLock.error();
  if (auto error = removeStaleSocket(path.value())) return *error;
  auto socket = bindLocalSocket(path.value(), SocketType::stream, S_IRUSR | S_IWUSR);
  if (!socket) return socket.error();
  if (auto error = setNonBlocking(socket.value().get())) return *error;
  auto stop = WakeupPipe::create();
  if (!stop) return stop.error();
  auto slotFreed = WakeupPipe::create();
  if (!slotFreed) return slotFreed.error();
  return std::shared_ptr<Listener>(
      new Listener(std::move(serviceName), path.take(), nameLock.take(), socket.take(), stop.take(),
                   std::make_shared<const WakeupPipe>(slotFreed.take()), std::move(queue)));
}

Listener::Listener(std::string serviceName, std::string socketPath, UniqueFd nameLock,
                   UniqueFd socket, WakeupPipe stop, std::shared_ptr<const WakeupPipe> slotFreed,
                   std::shared_ptr<DispatchQueue> queue)
    : serviceName_(std::move(serviceName)),
      socketPath_(std::move(socketPath)),
      stop_(std::move(stop)),
      slotFreed_(std::move(slotFreed)),
      queue_(std::move(queue)),
      // The slots outlive the listener in the connections that hold them; the pipe
      // goes with them.
      undecided_(ConnectionSlots::create(kMaxUndecidedConnections,
                                         [slotFreed = slotFreed_] { slotFreed->wake(); })),
      refusals_(RefusalLog::create(serviceName_, queue_->clock())),
      nameLock_(std::move(nameLock)),
      socket_(std::move(socket)) {}

Listener::~Listener() { invalidate(); }

void Listener::setDelegate(std::weak_ptr<ListenerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void Listener::resume() {
  std::lock_guard lock(mutex_);
  if (invalidated_ || thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void Listener::invalidate() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    if (invalidated_) return;
    invalidated_ = true;
    thread = std::move(thread_);
  }
  stopRequested_ = true;
  stop_.wake();
  if (thread.joinable()) thread.join();

  std::lock_guard lock(mutex_);
  // The file is still ours: nobody else binds the name while it is locked.
  ::unlink(socketPath_.c_str());
  socket_.reset();
  nameLock_.reset();
}

void Listener::run() {
  bool waitingForSlot = false;
  for (;;) {
    std::array<pollfd, 3> watched{{
        {stop_.readFd(), POLLIN, 0},
        {slotFreed_->readFd(), POLLIN, 0},
        // Peers stay in the backlog while every undecided slot is taken.
        {waitingForSlot ? -1 : socket_.get(), POLLIN, 0},
    }};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      Logger::global()->error(format("XPC: listener %s stops: poll() failed: %s",
                                     serviceName_.c_str(), errnoText(errno).c_str()));
      return;
    }
    if (watched[0].revents) {
      stop_.drain();
      if (stopRequested_) return;
    }
    if (watched[1].revents) {
      slotFreed_->drain();
      waitingForSlot = false;
    }
    if (!waitingForSlot && watched[2].revents) waitingForSlot = !acceptPending();
  }
}

bool Listener::acceptPending() {
  for (;;) {
    // Taken first, so that a peer is only accepted when it can wait for the delegate.
    auto slot = undecided_->take();
    if (!slot) return false;
    auto socket = acceptConnection(socket_.get());
    if (socket) {
      checkPeer(socket.take(), std::move(*slot));
      continue;
    }
    const long error = socket.error().code;
    if (error == EAGAIN || error == EWOULDBLOCK) return true;
    if (error == ECONNABORTED) continue;
    Logger::global()->error(
        format("XPC: listener %s: %s", serviceName_.c_str(), socket.error().description.c_str()));
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
      pollfd stop{stop_.readFd(), POLLIN, 0};
      ::poll(&stop, 1, kAcceptBackoffMilliseconds);
    }
    return true;
  }
}

void Listener::checkPeer(UniqueFd socket, ConnectionSlots::Slot undecided) {
  auto peer = Peer::ofSocket(socket.get());
  if (!peer) return;
  if (peer.value().uid != ::geteuid()) {
    refusals_->refused(
        format("pid %d of uid %u: another user", peer.value().pid, peer.value().uid));
    return;
  }
  auto channel =
      SocketChannel::create(std::move(socket), Connection::kMaxMessageSize,
                            Connection::kMaxQueuedBytes, Connection::kMaxUnhandledMessages);
  if (!channel) return;
  auto connection = Connection::create(channel.take(), peer.take(), Connection::Role::service,
                                       turns_, std::move(undecided));
  queue_->async([weak = weak_from_this(), connection] {
    if (auto self = weak.lock()) self->decide(connection);
  });
}

void Listener::decide(const std::shared_ptr<Connection>& connection) {
  std::shared_ptr<ListenerDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    if (invalidated_) return;
    delegate = delegate_.lock();
  }
  const Peer& peer = connection->peer();
  // A refused peer gives the slot back before the next one is decided, so only
  // accepted connections keep one.
  auto slot = accepted_->take();
  if (!slot) {
    refusals_->refused(format("pid %d: %zu connections are open", peer.pid, kMaxConnections));
    connection->invalidate();
    return;
  }
  connection->holdSlot(std::move(*slot));
  if (delegate && delegate->shouldAcceptNewConnection(connection)) return;
  refusals_->refused(format("pid %d running '%s'", peer.pid, peer.executable.c_str()));
  connection->invalidate();
}

}  // namespace platform::xpc
