#pragma once

#include <string>

#include "platform/runtime/Uuid.h"

namespace platform::frameworks::qmx2core {

// Who a networking client registers as.
struct ClientIdentity {
  Uuid hardwareIdentifier;
  Uuid installationIdentifier;
  // The application's bundle identifier.
  std::string product;
  // "<short version>.<build>".
  std::string version;
};

}  // namespace platform::frameworks::qmx2core
