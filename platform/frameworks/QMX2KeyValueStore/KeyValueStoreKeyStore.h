#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/frameworks/QMX2Core/Encrypting.h"
#include "platform/frameworks/QMX2Core/KeyStoring.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/Uuid.h"

namespace platform::frameworks::qmx2keyvaluestore {

// Networking-client keys in one file of an application group's container,
// "<container>/<store identifier>.qmx2kv", sealed with AES-256-GCM under a key derived
// from the context bytes, the variant, the store identifier and both identifiers: a
// file made for another installation, machine or context does not open. Every change
// rewrites the whole file atomically with mode 0600. Safe to use from any thread.
class KeyValueStoreKeyStore final : public qmx2core::KeyStoring {
 private:
  // Only create() makes a store.
  struct Token {
    explicit Token() = default;
  };

 public:
  using ClientKey = qmx2core::ClientKey;

  static constexpr const char* kFileExtension = ".qmx2kv";

  // Opens the store, or gives nothing when it cannot be used: an invalid group or
  // store identifier, a container that cannot be made, a file that is unreadable,
  // damaged or sealed for someone else. A missing file is an empty store, written at once
  // (nothing when it cannot be written).
  // `logger` defaults to the process-wide logger.
  static std::shared_ptr<KeyValueStoreKeyStore> create(int variant, const std::string& appGroup,
                                                       std::string_view context,
                                                       const std::string& storeIdentifier,
                                                       const Uuid& installationIdentifier,
                                                       const Uuid& hardwareIdentifier,
                                                       std::shared_ptr<Logger> logger = nullptr);

  // Where the store of `storeIdentifier` lives in the container of `appGroup`; nothing
  // for an invalid identifier.
  static std::optional<std::string> filePath(const std::string& appGroup,
                                             const std::string& storeIdentifier);

  std::optional<ClientKey> retrieveRootKey(const std::string& server) const override;
  void storeRootKey(const ClientKey& key, const std::string& server) override;
  void removeRootKey(const std::string& server) override;
  std::optional<ClientKey> retrieveAppKey(const std::string& server) const override;
  void storeAppKey(const ClientKey& key, const std::string& server) override;
  void removeAppKey(const std::string& server) override;

  KeyValueStoreKeyStore(Token, std::string path, std::string sealingKey, std::string associatedData,
                        std::map<std::string, std::string> entries, std::shared_ptr<Logger> logger);
  ~KeyValueStoreKeyStore() override;

 private:
  std::optional<ClientKey> retrieve(const std::string& entry) const;
  void store(const std::string& entry, std::optional<ClientKey> key);
  // Seals the entries into the file; false (logged) when it could not. With mutex_ held.
  bool persistLocked();

  const std::string path_;
  // Wiped when the store goes.
  std::string sealingKey_;
  const std::string associatedData_;
  const std::shared_ptr<const qmx2core::Encrypting> encryptor_;
  const std::shared_ptr<Logger> logger_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

}  // namespace platform::frameworks::qmx2keyvaluestore
