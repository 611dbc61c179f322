/*
 * Mirrors a connection's status into the atomic flag, through a change observer plus one read of
 * the current value.
 */
#include "quillet/app/ConnectionStatusFlag.h"

namespace quillet {

void ConnectionStatusFlag::follow(NetworkConnection& connection) {
  std::weak_ptr<ConnectionStatusFlag> weak = weak_from_this();
  connection.status().observe([weak](const std::int32_t& status, const std::int32_t&) {
    // The weak capture lets the flag end before the connection; later changes are then ignored.
    if (const auto self = weak.lock()) self->connected_ = status == kConnected;
  });
  connected_ = connection.status().value() == kConnected;
}

}  // namespace quillet
