/*
 * Answers request frames on one thread: run polls the listener and every client, accept adds
 * non-blocking clients, receive queues one copy of reply_ per whole frame read, and sendWaiting
 * writes what the socket takes. Client i sits at pollSet_[i + 1], and clientsChanged_ tells run to
 * lay the set out again after an accept or a removal.
 */
#include "bench/daemon_roundtrip/FairEchoServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bench/daemon_roundtrip/WireFrame.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"

namespace bench {

FairEchoServer::FairEchoServer(platform::UniqueFd listener, std::size_t replySize)
    : listener_(std::move(listener)), reply_(WireFrame::ofTotalSize(replySize)) {}

int FairEchoServer::run() {
  for (;;) {
    if (clientsChanged_) layOutPollSet();
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      // POLLOUT is asked for only while replies wait, since a writable socket with nothing to send
      // would wake poll at once.
      pollSet_[i + 1].events =
          static_cast<short>(POLLIN | (clients_[i]->unsent.empty() ? 0 : POLLOUT));
    }
    if (::poll(pollSet_.data(), pollSet_.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    // Clients accepted in this pass were not polled: only the first `polled` were.
    const std::size_t polled = pollSet_.size() - 1;
    if (pollSet_[0].revents & POLLIN) accept();
    for (std::size_t i = 0; i < polled; ++i) {
      Client& client = *clients_[i];
      const short ready = pollSet_[i + 1].revents;
      // Hang-up and error are read too, so the read's zero or failure marks the client closed.
      if (ready & (POLLIN | POLLHUP | POLLERR)) receive(client);
      if (client.open && !client.unsent.empty() && (ready & POLLOUT)) sendWaiting(client);
    }
    // Closed clients are removed only after the pass, so the indexes into pollSet_ stay aligned
    // during it.
    const auto closed = std::remove_if(clients_.begin(), clients_.end(),
                                       [](const auto& client) { return !client->open; });
    if (closed != clients_.end()) {
      clients_.erase(closed, clients_.end());
      clientsChanged_ = true;
    }
  }
}

void FairEchoServer::layOutPollSet() {
  pollSet_.clear();
  pollSet_.push_back({listener_.get(), POLLIN, 0});
  for (const auto& client : clients_) pollSet_.push_back({client->fd.get(), POLLIN, 0});
  clientsChanged_ = false;
}

void FairEchoServer::accept() {
  auto accepted = platform::acceptConnection(listener_.get(), /*nonBlocking=*/true);
  if (!accepted) return;
  auto client = std::make_unique<Client>();
  client->fd = accepted.take();
  clients_.push_back(std::move(client));
  clientsChanged_ = true;
}

void FairEchoServer::receive(Client& client) {
  const auto received =
      platform::readSome(client.fd.get(), client.received.data() + client.receivedBytes,
                         client.received.size() - client.receivedBytes);
  if (!received) {
    if (received.error().code != EAGAIN) client.open = false;
    return;
  }
  if (received.value() == 0) {
    client.open = false;
    return;
  }
  client.receivedBytes += received.value();

  std::size_t taken = 0;
  while (client.receivedBytes - taken >= WireFrame::kHeaderSize) {
    const auto length = WireFrame::payloadLength(client.received.data() + taken);
    // A frame too big for the buffer could never be completed, e.g. a 5000-byte payload against
    // 4096 bytes, so the client is closed, as it is for a missing magic.
    if (!length || WireFrame::kHeaderSize + *length > client.received.size()) {
      client.open = false;
      return;
    }
    const std::size_t frameSize = WireFrame::kHeaderSize + *length;
    if (client.receivedBytes - taken < frameSize) break;
    client.unsent += reply_;
    taken += frameSize;
  }
  // Keeps the unfinished frame at the front: 20 bytes holding one 12-byte frame leave 8 bytes at
  // offset 0.
  std::memmove(client.received.data(), client.received.data() + taken,
               client.receivedBytes - taken);
  client.receivedBytes -= taken;
  // Tries to send at once, so a reply does not wait for the next poll.
  if (!client.unsent.empty()) sendWaiting(client);
}

void FairEchoServer::sendWaiting(Client& client) {
  const auto sent = platform::sendSome(client.fd.get(), client.unsent.data(), client.unsent.size());
  if (!sent) {
    if (sent.error().code != EAGAIN) client.open = false;
    return;
  }
  // Erasing keeps the capacity, so a steady stream of replies allocates nothing.
  client.unsent.erase(0, sent.value());
}

}  // namespace bench
