/*
 * Runs the agent's serving loop. serve() calls serveNext() until it yields an exit status. Each
 * call accepts one connection, checks the peer's uid, reads one line through readLine() and hands
 * that line's words to the user-init script. readLine() fills a LineBuffer with non-blocking reads
 * and waits only in poll(), against one deadline for the whole line. A failed accept, a failed
 * credential lookup or a bad peer ends the agent through stop(), which also removes the socket
 * file. A failed receive ends it without removing the file, and an incomplete or refused line
 * drops only that connection.
 */
#include "upwarden/UpdateListener.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/SysLog.h"
#include "upwarden/ScriptArguments.h"
#include "upwarden/SystemErrorLog.h"

namespace upwarden {
namespace {

// The exit status for every way serving can end here.
constexpr int kFailed = 1;

}  // namespace

UpdateListener::UpdateListener(std::unique_ptr<UpdateSocket> socket, UserInitScript script,
                               std::chrono::milliseconds lineTimeLimit)
    : socket_(std::move(socket)), script_(std::move(script)), lineTimeLimit_(lineTimeLimit) {}

int UpdateListener::serve() {
  for (;;) {
    // An empty optional means serving goes on; any status ends the loop and becomes serve()'s
    // result.
    if (const auto status = serveNext()) return *status;
  }
}

std::optional<int> UpdateListener::serveNext() {
  // Non-blocking, so that receiving waits only in poll(), where the line's time limit
  // holds.
  auto accepted = platform::acceptConnection(socket_->fd(), /*nonBlocking=*/true);
  if (!accepted) {
    logSystemError("accept() failed. %s [%d]", accepted.error());
    return stop(kFailed);
  }
  const platform::UniqueFd connection = accepted.take();
  const auto peer = platform::socketPeer(connection.get());
  if (!peer) {
    logSystemError("getpeereid() failed. %s [%d]", peer.error());
    return stop(kFailed);
  }
  // Checked before any byte is read, so a rejected peer's line is never looked at.
  if (peer.value().uid != ::geteuid() && peer.value().uid != 0) {
    platform::syslogLine(LOG_ERR, "Bad user.");
    return stop(kFailed);
  }

  LineBuffer buffer;
  switch (readLine(connection.get(), buffer)) {
    case Reading::kFailed:
      // Ends at once: the socket file stays for the next start to replace.
      return kFailed;
    case Reading::kIncomplete:
      // Only this connection is given up, and the next call serves the next peer.
      return std::nullopt;
    case Reading::kLine:
      break;
  }
  const auto arguments = scriptArguments(buffer.line());
  if (!arguments) {
    platform::syslogLine(LOG_ERR, "launch_script: line holds a control character, not run.");
    return std::nullopt;
  }
  // The script's failures are only logged, and serving goes on either way.
  script_.launch(*arguments);
  return std::nullopt;
}

UpdateListener::Reading UpdateListener::readLine(int connection, LineBuffer& buffer) const {
  using Clock = std::chrono::steady_clock;
  // There is one deadline for the whole line rather than one per read, so a peer that sends a byte
  // now and then still runs out of time.
  const Clock::time_point deadline = Clock::now() + lineTimeLimit_;
  while (!buffer.complete()) {
    // Checked before waiting: a buffer that is full and not complete has no line end and no room
    // left for one.
    if (buffer.full()) {
      platform::syslogf(LOG_ERR, "recv(): no line end in %zu bytes.", LineBuffer::kCapacity);
      return Reading::kIncomplete;
    }
    // The remainder is rounded up, so a sub-millisecond remainder still waits instead of reading
    // as zero. For example, 0.4 ms left becomes a 1 ms poll, and anything at or below zero counts
    // as the time being up.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{connection, POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&entry, 1, static_cast<int>(left.count())) : 0;
    if (ready == 0) {
      platform::syslogf(LOG_ERR, "recv(): no line end within %lld ms.",
                        static_cast<long long>(lineTimeLimit_.count()));
      return Reading::kIncomplete;
    }
    if (ready < 0) {
      // After a signal the wait is retried, with the time left worked out again from the same
      // deadline.
      if (errno == EINTR) continue;
      // The wait is part of receiving, and fails as a receive would.
      logSystemError("recv() failed. %s [%d]", platform::Error::posixCall("poll", errno));
      return Reading::kFailed;
    }
    const auto space = buffer.freeSpace();
    const auto received = platform::readSome(connection, space.data(), space.size());
    if (!received) {
      // A read that would block goes back to poll() rather than failing the line.
      if (received.error().code == EAGAIN) continue;
      logSystemError("recv() failed. %s [%d]", received.error());
      return Reading::kFailed;
    }
    if (received.value() == 0) {
      platform::syslogLine(LOG_ERR, "recv(): connection closed before a line end.");
      return Reading::kIncomplete;
    }
    // Only committed bytes count for complete() and full() on the next pass of the loop.
    buffer.commit(received.value());
  }
  return Reading::kLine;
}

int UpdateListener::stop(int status) {
  socket_->closeAndRemove();
  return status;
}

}  // namespace upwarden
