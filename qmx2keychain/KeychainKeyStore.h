#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/frameworks/KeychainProxy/KeychainProxy.h"
#include "platform/frameworks/QMX2Core/KeyStoring.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/SourceLocation.h"
#include "platform/runtime/Uuid.h"
#include "qmx2keychain/Qmx2KeychainExport.h"
#include "qmx2keychain/StoreIdentifier.h"

namespace qmx2keychain {

// Keeps networking-client keys in two keychains, each key filed under its server's
// name: root keys depend on the machine alone, application keys also on the
// installation and the store identifier. Immutable once made, so it needs no lock; the
// keys live in the keychains, and a later store with the same identifiers sees them.
// Failures are never reported: a key that cannot be read is simply not found.
class QMX2KEYCHAIN_EXPORT KeychainKeyStore final
    : public platform::frameworks::qmx2core::KeyStoring {
 public:
  using ClientKey = platform::frameworks::qmx2core::ClientKey;
  using KeychainVariant = platform::frameworks::keychain::KeychainVariant;

  // `logger` defaults to the process-wide logger at the time the store is made.
  KeychainKeyStore(const std::string& storeIdentifier, const platform::Uuid& installationIdentifier,
                   const platform::Uuid& hardwareIdentifier, KeychainVariant variant,
                   std::shared_ptr<platform::Logger> logger = nullptr);
  KeychainKeyStore(const StoreIdentifier& storeIdentifier,
                   const platform::Uuid& installationIdentifier,
                   const platform::Uuid& hardwareIdentifier, KeychainVariant variant,
                   std::shared_ptr<platform::Logger> logger = nullptr);
  // The store named "default".
  KeychainKeyStore(const platform::Uuid& installationIdentifier,
                   const platform::Uuid& hardwareIdentifier, KeychainVariant variant,
                   std::shared_ptr<platform::Logger> logger = nullptr);

  std::optional<ClientKey> retrieveRootKey(const std::string& server) const override;
  void storeRootKey(const ClientKey& key, const std::string& server) override;
  void removeRootKey(const std::string& server) override;
  std::optional<ClientKey> retrieveAppKey(const std::string& server) const override;
  void storeAppKey(const ClientKey& key, const std::string& server) override;
  void removeAppKey(const std::string& server) override;

  std::string description() const;
  std::string debugDescription() const;

 private:
  using KeychainProxy = platform::frameworks::keychain::KeychainProxy;

  // Names the key kind in log lines only.
  enum class KeyType { kRoot, kApp };

  std::optional<ClientKey> retrieveKey(const std::string& server, const KeychainProxy& keychain,
                                       KeyType type) const;
  // Writes the key, or deletes the item when there is none.
  void storeKey(const std::optional<ClientKey>& maybeKey, const std::string& server,
                const KeychainProxy& keychain, KeyType type) const;
  // `message` is only built when the logger writes debug lines.
  void debug(const std::function<std::string()>& message, std::string_view function,
             platform::SourceLocation where = platform::SourceLocation::current()) const;

  const KeychainProxy rootKeychain_;
  const KeychainProxy appKeychain_;
  const std::shared_ptr<platform::Logger> logger_;
};

}  // namespace qmx2keychain
