#pragma once

#include <optional>

#include "platform/runtime/PropertyValue.h"

namespace platform::herrik2 {

// Where a manager keeps its configuration between runs.
class Persisting {
 public:
  virtual ~Persisting() = default;
  virtual std::optional<PropertyValue::Data> storedData() const = 0;
  // Nothing removes the stored copy.
  virtual void setStoredData(const std::optional<PropertyValue::Data>& data) = 0;
};

}  // namespace platform::herrik2
