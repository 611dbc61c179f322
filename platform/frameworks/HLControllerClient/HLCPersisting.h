#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Error.h"
#include "platform/runtime/UserDefaults.h"

namespace platform::frameworks::hlc {

// Where the cached manager keeps what must outlive the process.
class HLCPersisting {
 public:
  virtual ~HLCPersisting() = default;

  virtual std::optional<std::string> persistedString(const std::string& key) const = 0;
  // Nothing removes the key. An error when the value cannot be kept; what was kept
  // before stays.
  virtual OptionalError persistString(const std::optional<std::string>& value,
                                      const std::string& key) = 0;

  // Keeps the values in a suite of user defaults.
  static std::shared_ptr<HLCPersisting> userDefaults(std::shared_ptr<UserDefaults> defaults);
};

}  // namespace platform::frameworks::hlc
