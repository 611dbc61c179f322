#pragma once

#include <optional>
#include <vector>

#include "platform/netconfig/NetworkState.h"

namespace platform::netconfig {

// The system's list of network interfaces, in its own order; nothing when it cannot be
// read.
std::optional<std::vector<SystemInterface>> copyAllNetworkInterfaces();

}  // namespace platform::netconfig
