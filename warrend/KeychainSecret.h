#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/serviceframe/ServiceSecretItem.h"
#include "platform/keychain/AccessList.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainItem.h"

namespace warrend {

// The daemon's keychain worker. It keeps the shared secret, a generic password that
// only the daemon and the installed agent may read: the agent proves that a client
// identity comes from itself by a SHA-256 digest over the identity followed by the
// secret. It also imports such identities (PKCS#12) into the system keychain, finds
// them by label and deletes them.
//
// It holds no state: everything lives in the system keychain. Error texts go to an
// optional out-parameter, which receives a text or is left empty.
class KeychainSecret {
 public:
  // The secret's item, which the agent reads: service "Warrend", account
  // "Warrend.secret".
  static constexpr const char* kService = common::ServiceSecretItem::kService;
  static constexpr const char* kSecretItem = common::ServiceSecretItem::kItem;
  static constexpr std::size_t kSecretLength = 256;
  static constexpr const char* kAgentBundle =
      "/Applications/VYR! Tulnet.app/Contents/Library/LoginItems/Quillet.app";
  static constexpr const char* kIpsecDaemon = "/usr/sbin/racoon";

  // Makes sure the secret exists, adding one when it is missing; nothing when it can
  // be neither found nor added.
  static std::unique_ptr<KeychainSecret> create();

  // The installed agent's executable, trusted to read the secret.
  static std::string agentExecutable();
  // The secret's account for an item name: "Warrend.<item>".
  static std::string account(const std::string& item);

  // Renews the secret's access list and keeps its value. Fails when there is no secret.
  bool replaceSecret(std::string* error);
  // True when `hash` is exactly the lower-case hex SHA-256 of `data` followed by the
  // secret. A missing or empty secret fails every proof (and a present but empty one is
  // replaced by a new secret).
  bool verify(std::string_view data, const std::string& hash, std::string* error);

  // Imports a client identity into the system keychain, its key trusted to the daemon
  // and the system's IPsec daemon. A second import under the same label adds another.
  void importPKCS12(std::string_view data, const std::string& passphrase, std::string* error);
  // Deletes the first identity labelled `label`; false when none was deleted.
  bool removePKCS12(const std::string& label, std::string* error);
  // The persistent reference of the first identity labelled `label`.
  std::optional<std::string> persistentReferencePKCS12(const std::string& label,
                                                       std::string* error);
  // Every identity labelled `label`, in keychain order (empty when none); nothing when
  // the keychain cannot be searched.
  std::optional<std::vector<platform::keychain::KeychainItem>> referencesToIdentities(
      const std::string& label);

  // Lower-case hexadecimal SHA-256.
  static std::string sha256(std::string_view bytes);
  // `count` letters from "a" to "y", each drawn uniformly from a cryptographic source.
  static std::string generateRandomString(std::size_t count);

  bool addSecret();
  bool isItemPresent(const std::string& item);
  bool deleteItem(const std::string& item);
  std::optional<std::string> getData(const std::string& item);
  bool addData(std::string data, const std::string& item,
               platform::keychain::Accessibility accessibility,
               std::optional<platform::keychain::AccessList> access);

  // The keychain the daemon's items live in: the system keychain, else the default one;
  // nothing when neither can be opened.
  static std::shared_ptr<platform::keychain::Keychain> targetKeychain();

  // The query of class, service and account for an item.
  static platform::keychain::KeychainQuery baseKeychainDictionaryWithItem(const std::string& item);
  // An access list trusting the calling program and, when given, the program at
  // `path`. A program that cannot be referenced ends the list there.
  static std::optional<platform::keychain::AccessList> secAccessWithPath(
      const std::optional<std::string>& path, const std::string& description);

 private:
  KeychainSecret() = default;
};

}  // namespace warrend
