/*
 * Hands out the interfaces of the loaded network state; nothing when that state cannot be loaded.
 */
#include "platform/netconfig/NetworkInterfaceList.h"

namespace platform::netconfig {

std::optional<std::vector<SystemInterface>> copyAllNetworkInterfaces() {
  std::optional<NetworkState> state = NetworkState::load();
  if (!state) return std::nullopt;
  return std::move(state->interfaces);
}

}  // namespace platform::netconfig
