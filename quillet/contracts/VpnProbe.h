#pragma once

#include <string>

namespace quillet {

// The connectivity probe that reports on failed connects.
class VpnProbe {
 public:
  virtual ~VpnProbe() = default;

  virtual void connectionFailedWithCorrelationId(const std::string& correlationId) = 0;
};

}  // namespace quillet
