/*
 * Runs the bare baseline server. run() loops forever over one poll() set, laid out again by
 * layOutPollSet() whenever clientsChanged_ is set: the control pipe at index 0, the listener at 1,
 * then the clients in clients_ order. Each pass refreshes the client event masks, polls without
 * timeout, drains the control pipe, accepts at most one connection, and gives each previously
 * polled client one receiveOnce and possibly one sendOnce. It then erases closed clients.
 * receiveOnce counts complete requests in repliesWaiting; sendOnce writes the fixed reply_ in
 * pieces.
 */
#include "bench/daemon_roundtrip/BareLoopServer.h"

#include <algorithm>
#include <cerrno>

#include "bench/daemon_roundtrip/WireFrame.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"

namespace bench {
namespace {

// Hang-up, error and invalid-descriptor events count as ready, so the next read or send meets the
// failure and closes the client.
constexpr short kReadReady = POLLIN | POLLHUP | POLLERR | POLLNVAL;
constexpr short kWriteReady = POLLOUT | POLLHUP | POLLERR | POLLNVAL;
// Index of the first client in pollSet_, after the control pipe and the listener.
constexpr std::size_t kFirstClient = 2;

}  // namespace

BareLoopServer::BareLoopServer(platform::UniqueFd listener, platform::WakeupPipe control,
                               std::size_t replySize)
    : listener_(std::move(listener)),
      control_(std::move(control)),
      reply_(WireFrame::ofTotalSize(replySize)) {}

int BareLoopServer::run() {
  for (;;) {
    if (clientsChanged_) layOutPollSet();
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      const bool replyWaits = clients_[i]->repliesWaiting > 0;
      // POLLOUT is asked for only where a reply waits, so an idle client does not wake the loop on
      // every pass.
      pollSet_[kFirstClient + i].events = static_cast<short>(POLLIN | (replyWaits ? POLLOUT : 0));
    }
    // A timeout of -1 blocks until something is ready. EINTR restarts the pass; any other failure
    // ends run() with status 1.
    if (::poll(pollSet_.data(), pollSet_.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (pollSet_[0].revents != 0) control_.drain();
    // Clients accepted in this pass are polled from the next one on.
    const std::size_t polled = pollSet_.size() - kFirstClient;
    if (pollSet_[1].revents & kReadReady) accept();
    for (std::size_t i = 0; i < polled; ++i) {
      Client& client = *clients_[i];
      const pollfd& entry = pollSet_[kFirstClient + i];
      if (entry.revents & kReadReady) receiveOnce(client);
      // The events check limits sending to clients polled for writing in this pass. A reply that a
      // request completed just now leaves in the next pass, and a client closed by its receive is
      // skipped.
      if (client.open && client.repliesWaiting > 0 && (entry.revents & kWriteReady) &&
          (entry.events & POLLOUT)) {
        sendOnce(client);
      }
    }
    // Closed clients are erased only after the loop, because erasing inside it would shift
    // clients_ against the pollSet_ indices.
    const auto closed = std::remove_if(clients_.begin(), clients_.end(),
                                       [](const auto& client) { return !client->open; });
    if (closed != clients_.end()) {
      clients_.erase(closed, clients_.end());
      clientsChanged_ = true;
    }
  }
}

void BareLoopServer::layOutPollSet() {
  pollSet_.clear();
  pollSet_.push_back({control_.readFd(), POLLIN, 0});
  pollSet_.push_back({listener_.get(), POLLIN, 0});
  for (const auto& client : clients_) pollSet_.push_back({client->fd.get(), POLLIN, 0});
  clientsChanged_ = false;
}

void BareLoopServer::accept() {
  auto accepted = platform::acceptConnection(listener_.get(), /*nonBlocking=*/true);
  if (!accepted) return;
  auto client = std::make_unique<Client>();
  client->fd = accepted.take();
  clients_.push_back(std::move(client));
  clientsChanged_ = true;
}

void BareLoopServer::receiveOnce(Client& client) {
  // Reads into the header until all 8 bytes are in, then into the payload; filled counts the part
  // in progress.
  char* space = client.inPayload ? client.payload.data() + client.filled
                                 : client.header.data() + client.filled;
  const std::size_t room = client.inPayload ? client.payloadLength - client.filled
                                            : client.header.size() - client.filled;
  const auto received = platform::readSome(client.fd.get(), space, room);
  if (!received) {
    // EAGAIN means no data yet; any other error closes the client.
    if (received.error().code != EAGAIN) client.open = false;
    return;
  }
  // A zero-byte read is the peer closing the connection.
  if (received.value() == 0) {
    client.open = false;
    return;
  }
  client.filled += received.value();
  if (!client.inPayload) {
    if (client.filled < client.header.size()) return;
    const auto length = WireFrame::payloadLength(client.header.data());
    // A header that does not decode, or that announces more than kMaxPayload, closes the client.
    // This also keeps reads within the payload buffer's fixed size.
    if (!length || *length > kMaxPayload) {
      client.open = false;
      return;
    }
    client.filled = 0;
    client.payloadLength = *length;
    // A zero-length payload completes the request at once and falls through to count it.
    client.inPayload = client.payloadLength > 0;
    if (client.inPayload) return;
  } else if (client.filled < client.payloadLength) {
    return;
  }
  // A whole request: its reply is polled for from the next pass on.
  client.inPayload = false;
  client.filled = 0;
  // Requests may queue up; each one is answered with a whole reply in turn.
  ++client.repliesWaiting;
}

void BareLoopServer::sendOnce(Client& client) {
  const auto sent = platform::sendSome(client.fd.get(), reply_.data() + client.replySent,
                                       reply_.size() - client.replySent);
  if (!sent) {
    if (sent.error().code != EAGAIN) client.open = false;
    return;
  }
  client.replySent += sent.value();
  if (client.replySent < reply_.size()) return;
  // With a 40-byte reply, sends of 30 and then 10 bytes bring replySent to 40, which resets it and
  // retires one waiting reply.
  client.replySent = 0;
  --client.repliesWaiting;
}

}  // namespace bench
