#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/keychain/TrustedApplication.h"
#include "platform/runtime/PropertyValue.h"

namespace platform::keychain {

// Who may read an item's secret without asking: the programs it trusts. The
// description is what a prompt would show; the stand-in never prompts, it refuses.
class AccessList {
 public:
  AccessList(std::string description, std::vector<TrustedApplication> trusted);

  const std::string& description() const { return description_; }
  const std::vector<TrustedApplication>& trusted() const { return trusted_; }

  // True when `executable` (a canonical path) is one of the trusted programs.
  bool permits(const std::string& executable) const;

  // The form kept in the keychain file, and back; nothing for a malformed entry.
  PropertyValue toProperty() const;
  static std::optional<AccessList> fromProperty(const PropertyValue& value);

 private:
  std::string description_;
  std::vector<TrustedApplication> trusted_;
};

}  // namespace platform::keychain
