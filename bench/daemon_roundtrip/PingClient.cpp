#include "bench/daemon_roundtrip/PingClient.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "common/serviceframe/ServiceFrame.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"

namespace bench {

using common::ServiceFrame;

bool PingClient::roundTrip(std::string_view request) {
  if (platform::sendAll(fd_.get(), request)) return false;
  // One request is in flight, so whatever arrives belongs to its reply: take as much as
  // there is, which is usually the whole reply in one call.
  std::size_t have = 0;
  std::size_t need = ServiceFrame::kHeaderSize;
  bool headerRead = false;
  while (have < need) {
    const auto received =
        platform::readSome(fd_.get(), buffer_.data() + have, buffer_.size() - have);
    if (!received || received.value() == 0) return false;
    have += received.value();
    if (!headerRead && have >= ServiceFrame::kHeaderSize) {
      const auto* header = reinterpret_cast<const std::uint8_t*>(buffer_.data());
      if (!ServiceFrame::hasMagic(header)) return false;
      need += ServiceFrame::payloadLength(header);
      if (need > buffer_.size()) return false;
      headerRead = true;
    }
  }
  lastReplySize_ = have;
  return have == need;
}

bool ClientPool::resize(int count, std::string_view request, std::chrono::milliseconds limit) {
  const auto wanted = static_cast<std::size_t>(std::clamp(count, 0, kMaxClients));
  if (clients_.size() > wanted) {
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(wanted), clients_.end());
  }
  clients_.reserve(kMaxClients);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (clients_.size() < wanted && std::chrono::steady_clock::now() < deadline) {
    auto socket = platform::connectLocalSocket(socketPath_, platform::SocketType::stream);
    if (socket) {
      PingClient client(socket.take());
      if (client.roundTrip(request)) {
        clients_.push_back(std::move(client));
        continue;
      }
    }
    // Not listening yet, or refused: the server is still starting or dropping.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return clients_.size() == wanted;
}

}  // namespace bench
