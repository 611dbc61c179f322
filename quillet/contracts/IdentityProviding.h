#pragma once

#include "platform/runtime/Uuid.h"

namespace quillet {

// The installation's and the machine's stable identifiers.
class IdentityProviding {
 public:
  virtual ~IdentityProviding() = default;

  // Made once per installation and kept for its life.
  virtual platform::Uuid installationIdentifier() const = 0;
  // The machine's own identifier, read once when the provider is made.
  virtual platform::Uuid hardwareIdentifier() const = 0;
};

}  // namespace quillet
