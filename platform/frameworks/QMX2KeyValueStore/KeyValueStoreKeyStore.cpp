/*
 * Persists networking-client keys as one sealed file. create validates the location and context,
 * then derives the sealing key by hashing a fixed label with the variant, the store identifier,
 * the raw bytes of both UUIDs and the context. A missing file becomes an empty store that is
 * written at once. A file that is unreadable, lacks the magic prefix, fails to open or fails to
 * decode makes create return nothing. Entries are kept in memory as prefixed names mapped to
 * serialized keys, and each change re-encodes the whole map and rewrites the file under mutex_.
 */
#include "platform/frameworks/QMX2KeyValueStore/KeyValueStoreKeyStore.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/crypto/Digest.h"
#include "platform/frameworks/QMX2CommonCrypto/CommonCryptoEncryptor.h"
#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/GroupContainer.h"
#include "platform/runtime/ReadFile.h"

namespace platform::frameworks::qmx2keyvaluestore {
namespace {

// Names the format and its version ahead of the sealed bytes.
constexpr std::string_view kMagic{"QKV\x01", 4};
// A handful of keys takes a few hundred bytes; anything near this is not ours.
constexpr std::size_t kMaxFileSize = 1 << 20;
// Owner-only permissions are used for the folder and the file.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// The prefixes keep the root and app keys of one server apart in the single map, as "root:s" and
// "app:s".
constexpr std::string_view kRootPrefix = "root:";
constexpr std::string_view kAppPrefix = "app:";

// Writes the length as four big-endian bytes, so 300 becomes 00 00 01 2C.
void appendLength(std::string& out, std::size_t length) {
  const auto value = static_cast<std::uint32_t>(length);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Reads one length-prefixed field and advances in past it: with in = 00 00 00 03 "abcX" it returns
// "abc" and leaves "X". Fewer than four bytes, or a length longer than what remains, gives
// nothing.
std::optional<std::string_view> takeField(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<std::uint8_t>(in[i]);
  in.remove_prefix(4);
  if (length > in.size()) return std::nullopt;
  const std::string_view field = in.substr(0, length);
  in.remove_prefix(length);
  return field;
}

// Entries as length-prefixed (name, value) pairs, in name order.
std::string encode(const std::map<std::string, std::string>& entries) {
  std::string out;
  for (const auto& [name, value] : entries) {
    appendLength(out, name.size());
    out += name;
    appendLength(out, value.size());
    out += value;
  }
  return out;
}

// Empty input gives an empty map, and any incomplete trailing field fails the whole decode. A
// repeated name keeps its last value, though encode never writes a name twice.
std::optional<std::map<std::string, std::string>> decode(std::string_view in) {
  std::map<std::string, std::string> entries;
  while (!in.empty()) {
    const auto name = takeField(in);
    if (!name) return std::nullopt;
    const auto value = takeField(in);
    if (!value) return std::nullopt;
    entries.insert_or_assign(std::string(*name), std::string(*value));
  }
  return entries;
}

// Returns a view into uuid's own bytes, valid only while uuid lives.
std::string_view uuidBytes(const Uuid& uuid) {
  const auto& bytes = uuid.bytes();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<std::string> KeyValueStoreKeyStore::filePath(const std::string& appGroup,
                                                           const std::string& storeIdentifier) {
  // The identifier is checked before it becomes part of the path, so a value such as "../default"
  // is refused.
  if (!GroupContainer::isValidIdentifier(storeIdentifier)) return std::nullopt;
  const auto container = GroupContainer::path(appGroup);
  if (!container) return std::nullopt;
  return *container + "/" + storeIdentifier + kFileExtension;
}

std::shared_ptr<KeyValueStoreKeyStore> KeyValueStoreKeyStore::create(
    int variant, const std::string& appGroup, std::string_view context,
    const std::string& storeIdentifier, const Uuid& installationIdentifier,
    const Uuid& hardwareIdentifier, std::shared_ptr<Logger> logger) {
  if (!logger) logger = Logger::global();
  const auto path = filePath(appGroup, storeIdentifier);
  if (!path) {
    logger->error("Invalid key-value store location " + appGroup + " " + storeIdentifier);
    return nullptr;
  }
  // An empty context is refused, since the context is one of the hashed parts of the sealing key.
  if (context.empty()) {
    logger->error("Key-value store context is empty");
    return nullptr;
  }
  const std::string variantText = std::to_string(variant);
  auto sealingKey =
      crypto::sha256({"QMX2KeyValueStore", variantText, storeIdentifier,
                      uuidBytes(installationIdentifier), uuidBytes(hardwareIdentifier), context});
  if (!sealingKey) return nullptr;
  // The magic and the store identifier are bound into every seal and open as associated data.
  std::string associatedData = std::string(kMagic) + storeIdentifier;

  if (const auto error = createParentDirectories(*path, kFolderMode)) {
    logger->error("Could not create key-value store folder: " + error->fullDescription());
    return nullptr;
  }
  std::map<std::string, std::string> entries;
  std::string contents;
  bool missing = false;
  if (const auto error = readRegularFile(*path, kMaxFileSize, contents)) {
    // Only a missing file counts as an empty store; any other read error refuses to open.
    if (error->code != ENOENT) {
      logger->error("Could not read key-value store: " + error->fullDescription());
      return nullptr;
    }
    missing = true;
  } else {
    const qmx2commoncrypto::CommonCryptoEncryptor encryptor(logger);
    std::optional<std::string> opened;
    // Without the magic prefix nothing is opened, and the file is reported as damaged below.
    if (std::string_view(contents).starts_with(kMagic)) {
      opened = encryptor.open(*sealingKey, std::string_view(contents).substr(kMagic.size()),
                              associatedData);
    }
    auto decoded = opened ? decode(*opened) : std::nullopt;
    // The decrypted bytes are wiped whether or not they decoded.
    if (opened) OPENSSL_cleanse(opened->data(), opened->size());
    if (!decoded) {
      logger->error("Key-value store is damaged or belongs to another installation");
      // The key is wiped here because on this path it never reaches a store whose destructor would
      // wipe it.
      OPENSSL_cleanse(sealingKey->data(), sealingKey->size());
      return nullptr;
    }
    entries = std::move(*decoded);
  }
  // Token() can be named here, inside a member of the class, which is what lets make_shared reach
  // the public constructor.
  auto store = std::make_shared<KeyValueStoreKeyStore>(Token(), *path, std::move(*sealingKey),
                                                       std::move(associatedData),
                                                       std::move(entries), std::move(logger));
  // A new store is written at once: a container that cannot keep it is found out now,
  // while the caller can still recover, not when the first key is lost.
  if (missing) {
    // persistLocked expects mutex_ held. If this first write fails, the store is dropped and its
    // destructor wipes the key.
    const std::lock_guard lock(store->mutex_);
    if (!store->persistLocked()) return nullptr;
  }
  return store;
}

KeyValueStoreKeyStore::KeyValueStoreKeyStore(Token, std::string path, std::string sealingKey,
                                             std::string associatedData,
                                             std::map<std::string, std::string> entries,
                                             std::shared_ptr<Logger> logger)
    : path_(std::move(path)),
      sealingKey_(std::move(sealingKey)),
      associatedData_(std::move(associatedData)),
      encryptor_(std::make_shared<qmx2commoncrypto::CommonCryptoEncryptor>(logger)),
      logger_(std::move(logger)),
      entries_(std::move(entries)) {}

KeyValueStoreKeyStore::~KeyValueStoreKeyStore() {
  OPENSSL_cleanse(sealingKey_.data(), sealingKey_.size());
}

std::optional<KeyValueStoreKeyStore::ClientKey> KeyValueStoreKeyStore::retrieve(
    const std::string& entry) const {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(entry);
  if (found == entries_.end()) return std::nullopt;
  // Stored data that ClientKey::fromData cannot read gives nothing, the same as a missing entry.
  return ClientKey::fromData(found->second);
}

// A nullopt key removes the entry; removing an absent entry returns without rewriting the file.
void KeyValueStoreKeyStore::store(const std::string& entry, std::optional<ClientKey> key) {
  const std::lock_guard lock(mutex_);
  if (key) {
    entries_.insert_or_assign(entry, key->data());
  } else if (entries_.erase(entry) == 0) {
    return;
  }
  // The keys stay usable for this run even when the file cannot be replaced.
  persistLocked();
}

bool KeyValueStoreKeyStore::persistLocked() {
  std::string plain = encode(entries_);
  const auto sealed = encryptor_->seal(sealingKey_, plain, associatedData_);
  // The plain encoding is wiped whether sealing succeeded or not.
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!sealed) {
    logger_->error("Could not seal the key-value store");
    return false;
  }
  // The file is written as the magic followed by the sealed bytes, the layout create checks for
  // when reading it back.
  if (const auto error = writeFileAtomically(path_, std::string(kMagic) + *sealed, kFileMode)) {
    logger_->error("Could not write the key-value store: " + error->fullDescription());
    return false;
  }
  return true;
}

std::optional<KeyValueStoreKeyStore::ClientKey> KeyValueStoreKeyStore::retrieveRootKey(
    const std::string& server) const {
  return retrieve(std::string(kRootPrefix) + server);
}
void KeyValueStoreKeyStore::storeRootKey(const ClientKey& key, const std::string& server) {
  store(std::string(kRootPrefix) + server, key);
}
void KeyValueStoreKeyStore::removeRootKey(const std::string& server) {
  store(std::string(kRootPrefix) + server, std::nullopt);
}
std::optional<KeyValueStoreKeyStore::ClientKey> KeyValueStoreKeyStore::retrieveAppKey(
    const std::string& server) const {
  return retrieve(std::string(kAppPrefix) + server);
}
void KeyValueStoreKeyStore::storeAppKey(const ClientKey& key, const std::string& server) {
  store(std::string(kAppPrefix) + server, key);
}
void KeyValueStoreKeyStore::removeAppKey(const std::string& server) {
  store(std::string(kAppPrefix) + server, std::nullopt);
}

}  // namespace platform::frameworks::qmx2keyvaluestore
