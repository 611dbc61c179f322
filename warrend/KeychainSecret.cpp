/*
 * Keeps the daemon's shared secret as a generic password and handles PKCS#12 client identities,
 * all stored in the target keychain and none held in the object. create makes sure the secret
 * exists. verify checks an agent's proof as the SHA-256 over the data followed by the secret.
 * replaceSecret rebuilds the item under a fresh access list. Identities are imported with an
 * access list trusting the daemon and the IPsec daemon, found by label, and deleted by persistent
 * reference.
 */
#include "warrend/KeychainSecret.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <initializer_list>

#include "platform/crypto/Digest.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Hex.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/SysLog.h"

namespace warrend {
namespace {

namespace keychain = platform::keychain;

constexpr const char* kSecretDescription = "VPN profile encryption";
constexpr const char* kIdentityDescription = "VPN client identity";
constexpr const char* kImportAlertTitle = "Allow access to VPN credentials";
constexpr const char* kImportAlertPrompt = "Access to VPN credentials requested.";
constexpr const char* kAgentExecutableInBundle = "/Contents/MacOS/Quillet";
constexpr keychain::Accessibility kSecretAccessibility =
    keychain::Accessibility::kAfterFirstUnlockThisDeviceOnly;
// The secret's letters are "a" plus a number below 25, so "z" never occurs.
constexpr unsigned kLetterCount = 25;
// The largest multiple of 25 a byte holds: bytes at or above it are drawn again, so
// every letter is equally likely.
constexpr unsigned kUniformBytes = 250;

// A status as its number followed by its description in brackets.
std::string statusText(keychain::Status status) {
  return platform::format("%d [%s]", status, keychain::describeStatus(status).c_str());
}

// A null out-parameter drops the text.
void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

void clearError(std::string* error) {
  if (error) error->clear();
}

// Searches the target keychain; kNoSuchKeychain when there is none.
keychain::Status search(const keychain::KeychainQuery& query,
                        std::vector<keychain::KeychainItem>& results) {
  // Cleared first, so a failed search never leaves items from an earlier call.
  results.clear();
  const auto target = KeychainSecret::targetKeychain();
  return target ? target->copyMatching(query, results) : keychain::status::kNoSuchKeychain;
}

keychain::KeychainQuery identitiesLabelled(const std::string& label) {
  keychain::KeychainQuery query;
  query.itemClass = keychain::ItemClass::kIdentity;
  query.label = label;
  // Every match is returned, so callers can pick among identities sharing a label.
  query.limit = keychain::KeychainQuery::Limit::kAll;
  return query;
}

// Equal texts, compared in time that does not depend on where they differ.
bool sameDigest(const std::string& computed, const std::string& given) {
  // Only equal lengths reach the comparison; CRYPTO_memcmp then checks every byte whatever the
  // first difference.
  return computed.size() == given.size() &&
         CRYPTO_memcmp(computed.data(), given.data(), computed.size()) == 0;
}

// SHA-256 of the parts one after the other, as lower-case hex; empty when it cannot be
// computed, which no proof matches.
std::string sha256Of(std::initializer_list<std::string_view> parts) {
  const auto digest = platform::crypto::sha256(parts);
  return digest ? platform::hexLower(*digest) : std::string();
}

}  // namespace

std::unique_ptr<KeychainSecret> KeychainSecret::create() {
  std::unique_ptr<KeychainSecret> secret(new KeychainSecret());
  // An existing secret is kept as is; a new one is added only when none is found.
  if (secret->isItemPresent(kSecretItem) || secret->addSecret()) return secret;
  return nullptr;
}

std::string KeychainSecret::agentExecutable() {
  return platform::paths::resolve(kAgentBundle) + kAgentExecutableInBundle;
}

std::string KeychainSecret::account(const std::string& item) {
  return std::string(kService) + "." + item;
}

std::shared_ptr<keychain::Keychain> KeychainSecret::targetKeychain() {
  // Falls back to the user's default keychain only when the system keychain cannot be opened.
  if (auto system = keychain::Keychain::system()) return system;
  return keychain::Keychain::userDefault();
}

keychain::KeychainQuery KeychainSecret::baseKeychainDictionaryWithItem(const std::string& item) {
  keychain::KeychainQuery query;
  query.itemClass = keychain::ItemClass::kGenericPassword;
  query.service = kService;
  query.account = account(item);
  return query;
}

std::optional<keychain::AccessList> KeychainSecret::secAccessWithPath(
    const std::optional<std::string>& path, const std::string& description) {
  std::vector<keychain::TrustedApplication> trusted;
  std::optional<keychain::TrustedApplication> application;
  // A nullopt path refers to the calling program. When even that fails, the list comes back with
  // no trusted program rather than as nothing.
  if (const auto status = keychain::TrustedApplication::create(std::nullopt, application);
      status != keychain::status::kSuccess) {
    platform::syslogf(LOG_ERR, "Cannot create trusted application reference to self: %s",
                      statusText(status).c_str());
    return keychain::AccessList(description, std::move(trusted));
  }
  trusted.push_back(std::move(*application));
  // A path that cannot be referenced is logged and left out, so the list trusts the caller alone.
  if (path) {
    if (const auto status = keychain::TrustedApplication::create(*path, application);
        status != keychain::status::kSuccess) {
      platform::syslogf(LOG_ERR, "Cannot create trusted application reference to %s: %s",
                        path->c_str(), statusText(status).c_str());
    } else {
      trusted.push_back(std::move(*application));
    }
  }
  return keychain::AccessList(description, std::move(trusted));
}

bool KeychainSecret::addData(std::string data, const std::string& item,
                             keychain::Accessibility accessibility,
                             std::optional<keychain::AccessList> access) {
  keychain::KeychainItem entry;
  entry.service = kService;
  entry.account = account(item);
  entry.data = std::move(data);
  entry.accessibility = accessibility;
  entry.access = std::move(access);
  const auto target = targetKeychain();
  const keychain::Status status =
      target ? target->add(std::move(entry)) : keychain::status::kNoSuchKeychain;
  // On failure the item's name and the status are logged, and nothing was stored.
  if (status != keychain::status::kSuccess) {
    platform::syslogf(LOG_ERR, "Cannot add %s item to keychain: %s", item.c_str(),
                      statusText(status).c_str());
    return false;
  }
  return true;
}

std::optional<std::string> KeychainSecret::getData(const std::string& item) {
  keychain::KeychainQuery query = baseKeychainDictionaryWithItem(item);
  // Without returnData the match would carry no bytes to return.
  query.returnData = true;
  std::vector<keychain::KeychainItem> found;
  if (const auto status = search(query, found); status != keychain::status::kSuccess) {
    platform::syslogf(LOG_ERR, "Cannot get %s item from keychain: %s", item.c_str(),
                      statusText(status).c_str());
    return std::nullopt;
  }
  // The first match is the value returned.
  return found.front().data;
}

bool KeychainSecret::isItemPresent(const std::string& item) {
  std::vector<keychain::KeychainItem> found;
  // Any status other than success, including not found or no keychain, counts as absent.
  return search(baseKeychainDictionaryWithItem(item), found) == keychain::status::kSuccess;
}

bool KeychainSecret::deleteItem(const std::string& item) {
  const auto target = targetKeychain();
  return target &&
         target->remove(baseKeychainDictionaryWithItem(item)) == keychain::status::kSuccess;
}

bool KeychainSecret::addSecret() {
  std::string secret = generateRandomString(kSecretLength);
  // An empty string marks a failed random source, so the length check stops a short secret from
  // being stored.
  if (secret.size() != kSecretLength) return false;
  return addData(std::move(secret), kSecretItem, kSecretAccessibility,
                 secAccessWithPath(agentExecutable(), kSecretDescription));
}

bool KeychainSecret::replaceSecret(std::string* error) {
  // Read before deleting, since the delete destroys the value. Re-adding that same value under a
  // fresh access list keeps every digest the agent already computed valid.
  const auto current = getData(kSecretItem);
  if (!deleteItem(kSecretItem)) {
    setError(error, "Failed to replace secret (delete)");
    return false;
  }
  if (current && !current->empty()) {
    if (!addData(*current, kSecretItem, kSecretAccessibility,
                 secAccessWithPath(agentExecutable(), kSecretDescription))) {
      setError(error, "Failed to replace secret (add previously loaded)");
      return false;
    }
    return true;
  }
  // With no readable value a new random secret is made, so digests computed with the old one stop
  // matching.
  if (!addSecret()) {
    setError(error, "Failed to replace secret (add newly generated)");
    return false;
  }
  return true;
}

bool KeychainSecret::verify(std::string_view data, const std::string& hash, std::string* error) {
  // Cleared first, so success leaves no text.
  clearError(error);
  const auto secret = getData(kSecretItem);
  if (!secret || secret->empty()) {
    // The proof fails even when a secret is recreated, since it was made with another secret. The
    // result of addSecret is not checked.
    if (deleteItem(kSecretItem)) {
      addSecret();
      setError(error, "Keychain secret not found, adding one");
    } else {
      setError(error, "Keychain secret not found, non-recoverable failure");
    }
    return false;
  }
  if (data.empty()) {
    setError(error, "SHA256 hash is invalid, data are empty.");
    return false;
  }
  // Example: for data "abc" the expected hash is the lower-case hex SHA-256 of "abc" immediately
  // followed by the secret's letters.
  if (!sameDigest(sha256Of({data, *secret}), hash)) {
    setError(error, "SHA256 hash is invalid.");
    return false;
  }
  return true;
}

void KeychainSecret::importPKCS12(std::string_view data, const std::string& passphrase,
                                  std::string* error) {
  clearError(error);
  const keychain::Keychain::ImportOptions options{
      passphrase, kImportAlertTitle, kImportAlertPrompt,
      secAccessWithPath(platform::paths::resolve(kIpsecDaemon), kIdentityDescription)};
  const auto target = targetKeychain();
  const keychain::Status status =
      target ? target->importPkcs12(data, options) : keychain::status::kNoSuchKeychain;
  if (status != keychain::status::kSuccess) {
    setError(error, "Failed to import PKCS12: " + statusText(status));
  }
}

std::optional<std::string> KeychainSecret::persistentReferencePKCS12(const std::string& label,
                                                                     std::string* error) {
  std::vector<keychain::KeychainItem> found;
  if (const auto status = search(identitiesLabelled(label), found);
      status != keychain::status::kSuccess) {
    setError(error, "Failed to get persistent reference to PKCS12: " + statusText(status));
    return std::nullopt;
  }
  // The first identity whose label equals `label` wins. When none does, the result is nothing and
  // the error text is not set.
  for (const auto& identity : found) {
    if (identity.label == label) return identity.persistentReference;
  }
  return std::nullopt;
}

std::optional<std::vector<keychain::KeychainItem>> KeychainSecret::referencesToIdentities(
    const std::string& label) {
  std::vector<keychain::KeychainItem> found;
  const auto status = search(identitiesLabelled(label), found);
  // No matching identity is an empty list, not a failure.
  if (status == keychain::status::kItemNotFound) return found;
  if (status != keychain::status::kSuccess) return std::nullopt;
  return found;
}

bool KeychainSecret::removePKCS12(const std::string& label, std::string* error) {
  clearError(error);
  const auto reference = persistentReferencePKCS12(label, error);
  if (!reference) return false;
  keychain::KeychainQuery query;
  query.itemClass = keychain::ItemClass::kIdentity;
  // Deleting by persistent reference removes that single identity, not every one sharing the
  // label.
  query.persistentReference = *reference;
  const auto target = targetKeychain();
  const keychain::Status status =
      target ? target->remove(query) : keychain::status::kNoSuchKeychain;
  if (status != keychain::status::kSuccess) {
    setError(error, "Failed to delete PKCS12: " + statusText(status));
    return false;
  }
  return true;
}

std::string KeychainSecret::sha256(std::string_view bytes) { return sha256Of({bytes}); }

// Draws 64 random bytes per round until `count` letters are kept; a count of zero returns an empty
// string at once. A failed draw returns an empty string.
std::string KeychainSecret::generateRandomString(std::size_t count) {
  std::string letters;
  letters.reserve(count);
  std::array<unsigned char, 64> random{};
  while (letters.size() < count) {
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return {};
    for (unsigned char byte : random) {
      // Bytes 0 to 249 map ten apiece onto each of the 25 letters. For example 27 gives 2, 'c';
      // 249 gives 24, 'y'; 250 to 255 are dropped. Bytes left over once `count` is reached are
      // discarded.
      if (byte >= kUniformBytes || letters.size() == count) continue;
      letters.push_back(static_cast<char>('a' + byte % kLetterCount));
    }
  }
  return letters;
}

}  // namespace warrend
