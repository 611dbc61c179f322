#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/frameworks/QMX2Core/ClientIdentity.h"
#include "platform/frameworks/QMX2Core/ClientKey.h"

namespace platform::frameworks::qmx2core {

// The messages of a client's registration with a registration server.
class Registering {
 public:
  virtual ~Registering() = default;

  virtual std::string registrationRequest(const ClientIdentity& identity) const = 0;
  // The application key the server issued; nothing for any other answer.
  virtual std::optional<ClientKey> keyFromRegistrationAnswer(std::string_view answer) const = 0;
};

}  // namespace platform::frameworks::qmx2core
