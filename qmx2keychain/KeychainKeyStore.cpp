/*
 * Stores client keys per server in two keychains. One is named for the hardware identifier alone
 * and holds root keys. The other is named for the hardware identifier, installation identifier and
 * store identifier and holds app keys. Each public retrieve, store or remove call passes to
 * retrieveKey or storeKey with the matching keychain and key type, and removal is a store of
 * nullopt. Every write uses the same availability and replication, and each step writes a debug
 * line whose text is built only if the logger runs it.
 */
#include "qmx2keychain/KeychainKeyStore.h"

namespace qmx2keychain {
namespace {

using platform::frameworks::keychain::KeychainAvailability;
using platform::frameworks::keychain::KeychainReplication;

// Every keychain component name starts with this prefix.
constexpr const char* kComponentPrefix = "networking.qmx2.keys.";
// Keys are bound to this machine's hardware identifier: readable once the machine has
// been unlocked, and never carried to another device.
constexpr auto kAvailability = KeychainAvailability::kAfterFirstUnlockThisDeviceOnly;
constexpr auto kReplication = KeychainReplication::kThisDeviceOnly;
// Pins the numeric values of both settings, so a renumbering of either enum fails to compile here.
static_assert(static_cast<int>(kAvailability) == 2 && static_cast<int>(kReplication) == 1);

// Passed as the function name in debug log lines.
constexpr const char* kRetrieveFunction = "retrieveKey(server:keychain:type:)";
constexpr const char* kStoreFunction = "storeKey(maybeKey:server:keychain:type:)";

std::string rootComponent(const platform::Uuid& hardwareIdentifier) {
  // Depends only on the hardware identifier, so every installation and store on the machine shares
  // the root keychain, e.g. prefix + <hardware>.root.
  return kComponentPrefix + hardwareIdentifier.uuidString() + ".root";
}

std::string appComponent(const platform::Uuid& hardwareIdentifier,
                         const platform::Uuid& installationIdentifier,
                         const std::string& storeIdentifier) {
  // Gives prefix + <hardware>.<installation>.<store>.app, so app keys are kept apart for each
  // installation and store.
  return kComponentPrefix + hardwareIdentifier.uuidString() + "." +
         installationIdentifier.uuidString() + "." + storeIdentifier + ".app";
}

}  // namespace

KeychainKeyStore::KeychainKeyStore(const std::string& storeIdentifier,
                                   const platform::Uuid& installationIdentifier,
                                   const platform::Uuid& hardwareIdentifier,
                                   KeychainVariant variant,
                                   std::shared_ptr<platform::Logger> logger)
    : rootKeychain_(KeychainProxy::newDefaultKeychainWithComponent(
          rootComponent(hardwareIdentifier), variant)),
      appKeychain_(KeychainProxy::newDefaultKeychainWithComponent(
          appComponent(hardwareIdentifier, installationIdentifier, storeIdentifier), variant)),
      logger_(logger ? std::move(logger) : platform::Logger::global()) {}

KeychainKeyStore::KeychainKeyStore(const StoreIdentifier& storeIdentifier,
                                   const platform::Uuid& installationIdentifier,
                                   const platform::Uuid& hardwareIdentifier,
                                   KeychainVariant variant,
                                   std::shared_ptr<platform::Logger> logger)
    : KeychainKeyStore(storeIdentifier.text(), installationIdentifier, hardwareIdentifier, variant,
                       std::move(logger)) {}

// Uses the default store identifier, which gives the same app keychain as passing it explicitly.
KeychainKeyStore::KeychainKeyStore(const platform::Uuid& installationIdentifier,
                                   const platform::Uuid& hardwareIdentifier,
                                   KeychainVariant variant,
                                   std::shared_ptr<platform::Logger> logger)
    : KeychainKeyStore(StoreIdentifier::defaultStore(), installationIdentifier, hardwareIdentifier,
                       variant, std::move(logger)) {}

std::optional<KeychainKeyStore::ClientKey> KeychainKeyStore::retrieveRootKey(
    const std::string& server) const {
  return retrieveKey(server, rootKeychain_, KeyType::kRoot);
}

void KeychainKeyStore::storeRootKey(const ClientKey& key, const std::string& server) {
  storeKey(key, server, rootKeychain_, KeyType::kRoot);
}

// Removing is a store of nullopt into the root keychain, under the same availability and
// replication as a write.
void KeychainKeyStore::removeRootKey(const std::string& server) {
  storeKey(std::nullopt, server, rootKeychain_, KeyType::kRoot);
}

std::optional<KeychainKeyStore::ClientKey> KeychainKeyStore::retrieveAppKey(
    const std::string& server) const {
  return retrieveKey(server, appKeychain_, KeyType::kApp);
}

void KeychainKeyStore::storeAppKey(const ClientKey& key, const std::string& server) {
  storeKey(key, server, appKeychain_, KeyType::kApp);
}

void KeychainKeyStore::removeAppKey(const std::string& server) {
  storeKey(std::nullopt, server, appKeychain_, KeyType::kApp);
}

std::string KeychainKeyStore::description() const { return "Keychain Key Store"; }

// The debug description is the same fixed text as the description.
std::string KeychainKeyStore::debugDescription() const { return description(); }

std::optional<KeychainKeyStore::ClientKey> KeychainKeyStore::retrieveKey(
    const std::string& server, const KeychainProxy& keychain, KeyType type) const {
  const char* kind = type == KeyType::kRoot ? "root" : "app";
  const auto data = keychain.getData(server);
  // No stored data and data that ClientKey::fromData rejects both give nullopt, and both are
  // logged as not found.
  auto key = data ? ClientKey::fromData(*data) : std::nullopt;
  if (key) {
    // The message is passed as a function, so its string is built only if the logger calls it.
    debug([&] { return std::string("loaded ") + kind + " key for " + server; }, kRetrieveFunction);
  } else {
    debug([&] { return std::string(kind) + " key for " + server + " not found"; },
          kRetrieveFunction);
  }
  return key;
}

void KeychainKeyStore::storeKey(const std::optional<ClientKey>& maybeKey, const std::string& server,
                                const KeychainProxy& keychain, KeyType type) const {
  const char* kind = type == KeyType::kRoot ? "root" : "app";
  // The keychain's success flag is not passed on: callers of a key store learn nothing
  // of failed writes and find no key on their next read instead.
  if (maybeKey) {
    debug([&] { return std::string("storing ") + kind + " key for " + server; }, kStoreFunction);
    // The key is written as its data under the server name, with the fixed availability and
    // replication.
    keychain.setData(maybeKey->data(), server, kAvailability, kReplication);
  } else {
    debug([&] { return std::string("removing ") + kind + " key for " + server; }, kStoreFunction);
    keychain.setData(std::nullopt, server, kAvailability, kReplication);
  }
}

// Writes at Debug level with the given function name and the file and line from where, and builds
// the message text only inside the closure handed to exec.
void KeychainKeyStore::debug(const std::function<std::string()>& message, std::string_view function,
                             platform::SourceLocation where) const {
  logger_->exec(platform::LogLevel::Debug, [&] {
    logger_->write(platform::LogLevel::Debug, function, where.file_name(), where.line(), message());
  });
}

}  // namespace qmx2keychain
