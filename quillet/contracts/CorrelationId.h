#pragma once

#include <string>

namespace quillet {

// Hands out the ids that tie a connection event to the probe results of the same
// incident: the installation identifier, a hyphen and a counter kept across restarts.
class CorrelationId {
 public:
  virtual ~CorrelationId() = default;

  // Never returns the same id twice, from any number of threads.
  virtual std::string generate() = 0;
};

}  // namespace quillet
