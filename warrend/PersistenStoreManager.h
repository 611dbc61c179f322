#pragma once

#include <optional>
#include <string>

#include "platform/runtime/PropertyValue.h"

namespace warrend {

// Writes the product's IPsec network service (XAuth with a client certificate) into
// the machine's network preferences, links it into every network set, and finds or
// removes services by their user-visible name. Every call opens its own preferences
// session; nothing is locked, so a commit can fail when another program committed
// meanwhile.
//
// The XAuth password is not kept in the preferences: it is a generic password in the
// system keychain, and the service's "XAuthPassword" holds that item's persistent
// reference (with "XAuthPasswordEncryption" = "Keychain").
class PersistenStoreManager {
 public:
  // The name the daemon's callers use for the product's service.
  static constexpr const char* kDefaultUserDefinedName = "Quellmoor";

  // Error text, or nothing on success.
  static std::optional<std::string> addServiceWithLocalCertificate(
      const std::string& localCertificate, const std::string& remoteAddress,
      const std::string& xAuthName, const std::string& xAuthPassword,
      const std::string& userDefinedName);
  // The "IPSec" dictionary of the first service with exactly this name.
  static std::optional<platform::PropertyValue::Dictionary> ipsecSectionWithUserDefinedName(
      const std::string& userDefinedName);
  static std::optional<std::string> serviceUUIDWithUserDefinedName(
      const std::string& userDefinedName);
  // Removes every service with this name; success also when there is none.
  static std::optional<std::string> removeServiceWithUserDefinedName(
      const std::string& userDefinedName);

  // The XAuth password that a service's "IPSec" dictionary refers to.
  static std::optional<std::string> xAuthPasswordOfIpsecSection(
      const platform::PropertyValue::Dictionary& ipsec);
};

}  // namespace warrend
