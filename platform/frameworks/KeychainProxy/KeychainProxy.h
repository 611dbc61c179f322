#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/frameworks/KeychainProxy/KeychainVariant.h"
#include "platform/frameworks/KeychainProxy/KeychainWriteOptions.h"
#include "platform/keychain/Keychain.h"

namespace platform::frameworks::keychain {

// One component's view of a keychain: named data items, kept as generic passwords
// whose service is the component name and whose account is the item name.
class KeychainProxy {
 public:
  // Never fails: when the keychain's folder cannot be made, every read finds nothing
  // and every write reports failure.
  static KeychainProxy newDefaultKeychainWithComponent(std::string component,
                                                       KeychainVariant variant);

  const std::string& component() const { return component_; }

  // The item's data; nothing when there is no such item or this program may not read it.
  std::optional<std::string> getData(const std::string& item) const;
  // Writes the item (trusting only the calling program to read it back), or deletes it
  // when `data` is nothing. True when the keychain now holds what was asked; deleting an
  // absent item succeeds. Replication is accepted but has no effect: the stand-in's
  // keychains never leave the machine.
  bool setData(const std::optional<std::string>& data, const std::string& item,
               KeychainAvailability availability, KeychainReplication replication) const;

 private:
  KeychainProxy(std::string component, std::shared_ptr<platform::keychain::Keychain> keychain)
      : component_(std::move(component)), keychain_(std::move(keychain)) {}

  bool write(const std::string& data, const std::string& item,
             KeychainAvailability availability) const;
  bool remove(const std::string& item) const;

  std::string component_;
  // Nothing when the keychain could not be opened.
  std::shared_ptr<platform::keychain::Keychain> keychain_;
};

}  // namespace platform::frameworks::keychain
