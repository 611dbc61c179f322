#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/frameworks/OstikCore/OstikProduct.h"

namespace platform::frameworks::ostikcore {

// An Ostik message on the wire: the sender's product and the message bytes.
struct OstikEnvelope {
  OstikProduct product;
  std::string message;
};

// The Ostik envelope's encoding.
class Serializing {
 public:
  virtual ~Serializing() = default;

  virtual std::string serialize(const OstikEnvelope& envelope) const = 0;
  // Nothing for bytes that are not an envelope.
  virtual std::optional<OstikEnvelope> deserialize(std::string_view bytes) const = 0;
};

}  // namespace platform::frameworks::ostikcore
