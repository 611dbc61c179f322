#pragma once

#include <optional>
#include <string>

#include "platform/keychain/AccessList.h"
#include "platform/runtime/PropertyValue.h"

namespace platform::keychain {

enum class ItemClass { kGenericPassword, kIdentity };

// When an item may be read; kept with the item, never enforced (this machine has no
// lock state).
enum class Accessibility { kWhenUnlocked, kAfterFirstUnlock, kAfterFirstUnlockThisDeviceOnly };

// One keychain entry. Byte strings (data, certificate, key, reference) are kept in
// std::string.
struct KeychainItem {
  ItemClass itemClass = ItemClass::kGenericPassword;
  // Generic passwords: the pair that identifies the item.
  std::string service;
  std::string account;
  // Identities: the archive's friendly name or the certificate's common name.
  std::string label;
  // Generic passwords: the secret. Filled in search results only when asked for.
  std::string data;
  // Identities: DER certificate (public; always in search results) and DER private key
  // (never handed out).
  std::string certificate;
  std::string privateKey;
  // Opaque bytes that name this one item in every process and across restarts.
  std::string persistentReference;
  Accessibility accessibility = Accessibility::kWhenUnlocked;
  // Items without an access list may be read by every program.
  std::optional<AccessList> access;

  // The form kept in the keychain file, and back; nothing for a malformed entry.
  PropertyValue toProperty() const;
  static std::optional<KeychainItem> fromProperty(const PropertyValue& value);
};

// What to search for: the class and every attribute that is set must match.
struct KeychainQuery {
  enum class Limit { kOne, kAll };

  ItemClass itemClass = ItemClass::kGenericPassword;
  std::optional<std::string> service;
  std::optional<std::string> account;
  std::optional<std::string> label;
  std::optional<std::string> persistentReference;
  // Asks for the items' secrets, which their access lists must allow the caller.
  bool returnData = false;
  Limit limit = Limit::kOne;

  bool matches(const KeychainItem& item) const;
};

}  // namespace platform::keychain
