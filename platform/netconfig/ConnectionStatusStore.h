#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/runtime/Error.h"

namespace platform::netconfig {

// The connection status of a network service, as every process sees it.
enum ConnectionStatus : std::int32_t {
  kConnectionInvalid = -1,
  kConnectionDisconnected = 0,
  kConnectionConnecting = 1,
  kConnectionConnected = 2,
  kConnectionDisconnecting = 3,
};

// Keeps each service's connection status in a file of its own under
// "<root>/var/run/netconfig/connections", named by the service identifier, so every
// process watching a service sees the same value. The connection engine writes it.
class ConnectionStatusStore {
 public:
  static std::string folder();

  // A service identifier names a file: it must be one plain file name.
  static bool isValidServiceId(std::string_view serviceId);

  // kConnectionInvalid for a service that is not in force (Preferences::inForce());
  // otherwise the stored status, kConnectionDisconnected when none was stored.
  static std::int32_t read(const std::string& serviceId);
  // Stores `status` (0 to 3) for the service, atomically (mode 0644).
  static OptionalError write(const std::string& serviceId, std::int32_t status);
};

}  // namespace platform::netconfig
