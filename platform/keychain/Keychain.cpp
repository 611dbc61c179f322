/*
 * Keeps each keychain's items in one binary property list file, under an Items array. Writers take
 * a lock file beside it and run load, change and save as one step, while readers load without it.
 * Reads that return data check each matching item's access list against the caller. The system
 * keychain is read through KeychainServiceClient when this process is refused access. Each item
 * gets a persistent reference, a class prefix plus random bytes, when first stored.
 */
#include "platform/keychain/Keychain.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

#include "platform/keychain/KeychainServiceClient.h"
#include "platform/keychain/Pkcs12Archive.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/FileLock.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/ReadFile.h"

namespace platform::keychain {
namespace {

constexpr const char* kSystemKeychain = "/Library/Keychains/System.keychain";
constexpr const char* kUserKeychain = "~/Library/Keychains/login.keychain";
constexpr const char* kItemsKey = "Items";
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kParentMode = 0755;
constexpr size_t kReferenceRandomBytes = 16;
// Room for thousands of identities; bounds what a damaged or planted file makes us read.
constexpr size_t kMaxFileBytes = 64 * 1024 * 1024;

std::optional<std::string> newPersistentReference(ItemClass itemClass) {
  // A reference is 4 prefix characters followed by 16 raw random bytes, 20 bytes in all, and is
  // not printable text.
  std::string reference = itemClass == ItemClass::kIdentity ? "idnt" : "genp";
  std::array<unsigned char, kReferenceRandomBytes> random{};
  // A failing random source fails the insert instead of producing a weaker reference.
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return std::nullopt;
  reference.append(reinterpret_cast<const char*>(random.data()), random.size());
  return reference;
}

}  // namespace

std::shared_ptr<Keychain> Keychain::system() { return open(systemPath()); }

std::string Keychain::systemPath() { return paths::resolve(kSystemKeychain); }

std::shared_ptr<Keychain> Keychain::userDefault() { return open(paths::resolve(kUserKeychain)); }

std::shared_ptr<Keychain> Keychain::open(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare file name has no folder, so no keychain is opened.
  if (folder.empty()) return nullptr;
  // Only the keychain's own folder is private; the folders above stay traversable.
  if (createDirectories(folder.parent_path().string(), kParentMode) ||
      createDirectories(folder.string(), kFolderMode)) {
    return nullptr;
  }
  // A path equal to the resolved system path marks the system keychain, which enables the service
  // fallback in copyMatching().
  return std::shared_ptr<Keychain>(new Keychain(path, path == systemPath()));
}

Status Keychain::load(std::vector<KeychainItem>& items) const {
  items.clear();
  std::string contents;
  if (const auto error = readRegularFile(path_, kMaxFileBytes, contents)) {
    // A keychain file that does not exist yet loads as empty. Any other read error is kIo.
    return error->code == ENOENT ? status::kSuccess : status::kIo;
  }
  const auto root = PropertyList::parse(contents);
  const PropertyValue* stored = root ? root->find(kItemsKey) : nullptr;
  // A file that cannot be parsed, or has no Items array, is kDecode rather than empty, so writers
  // never overwrite it.
  if (!stored || !stored->asArray()) return status::kDecode;
  for (const PropertyValue& entry : *stored->asArray()) {
    auto item = KeychainItem::fromProperty(entry);
    // One unreadable entry makes the whole file unreadable: a rewrite would lose it.
    if (!item) return status::kDecode;
    items.push_back(std::move(*item));
  }
  return status::kSuccess;
}

Status Keychain::save(const std::vector<KeychainItem>& items) const {
  PropertyValue::Array stored;
  stored.reserve(items.size());
  for (const KeychainItem& item : items) stored.push_back(item.toProperty());
  const PropertyValue root = PropertyValue::Dictionary{{kItemsKey, std::move(stored)}};
  return PropertyList::writeFile(path_, root, PropertyList::Format::Binary, kFileMode)
             ? status::kIo
             : status::kSuccess;
}

Status Keychain::insert(KeychainItem item, OnDuplicate onDuplicate,
                        std::string* persistentReference) {
  // The lock is held until return, so the load, change and save below do not interleave with
  // another writer using the same lock file.
  const FileLock lock(path_ + ".lock", kFileMode);
  if (lock.error()) return status::kIo;
  std::vector<KeychainItem> items;
  if (const Status loaded = load(items); loaded != status::kSuccess) return loaded;
  KeychainQuery same;
  same.itemClass = item.itemClass;
  same.service = item.service;
  same.account = item.account;
  // Items are duplicates when class, service and account match as a KeychainQuery. kKeepBoth skips
  // the search and always appends.
  const auto existing =
      onDuplicate == OnDuplicate::kKeepBoth
          ? items.end()
          : std::find_if(items.begin(), items.end(),
                         [&](const KeychainItem& stored) { return same.matches(stored); });
  if (existing != items.end()) {
    if (onDuplicate == OnDuplicate::kRefuse) return status::kDuplicateItem;
    // The replacement keeps the old persistent reference, so the item's reference stays the same.
    item.persistentReference = existing->persistentReference;
    *existing = std::move(item);
    return save(items);
  }
  auto reference = newPersistentReference(item.itemClass);
  if (!reference) return status::kIo;
  item.persistentReference = *reference;
  items.push_back(std::move(item));
  if (const Status saved = save(items); saved != status::kSuccess) return saved;
  // The reference is handed to the caller only after the file has been saved.
  if (persistentReference) *persistentReference = std::move(*reference);
  return status::kSuccess;
}

Status Keychain::add(KeychainItem item, std::string* persistentReference) {
  // Only generic passwords can be added here. Identities enter through importPkcs12().
  if (item.itemClass != ItemClass::kGenericPassword) return status::kParameter;
  return insert(std::move(item), OnDuplicate::kRefuse, persistentReference);
}

Status Keychain::addOrReplace(KeychainItem item) {
  if (item.itemClass != ItemClass::kGenericPassword) return status::kParameter;
  return insert(std::move(item), OnDuplicate::kReplace, nullptr);
}

bool Keychain::readsThroughService() const {
  // Only a refusal counts: a keychain not made yet reads as empty, as it always did.
  return isSystem_ && ::faccessat(AT_FDCWD, path_.c_str(), R_OK, AT_EACCESS) != 0 &&
         errno == EACCES;
}

Status Keychain::copyMatching(const KeychainQuery& query,
                              std::vector<KeychainItem>& results) const {
  if (readsThroughService()) return KeychainServiceClient::copyMatching(query, results);
  // The caller's executable is looked up only when data is requested, because only then are access
  // lists checked.
  return copyMatchingFor(query.returnData ? TrustedApplication::callerExecutable() : "", query,
                         results);
}

Status Keychain::copyMatchingFor(const std::string& caller, const KeychainQuery& query,
                                 std::vector<KeychainItem>& results) const {
  results.clear();
  std::vector<KeychainItem> items;
  if (const Status loaded = load(items); loaded != status::kSuccess) return loaded;
  for (KeychainItem& item : items) {
    if (!query.matches(item)) continue;
    // One matching item that denies the caller fails the whole query and discards the results
    // gathered so far.
    if (query.returnData && item.access && !item.access->permits(caller)) {
      results.clear();
      return status::kAuthorizationFailed;
    }
    // Private keys are never returned, and data only when the query asks for it.
    item.privateKey.clear();
    if (!query.returnData) item.data.clear();
    results.push_back(std::move(item));
    // With kOne the loop stops after the first match that passes the access check.
    if (query.limit == KeychainQuery::Limit::kOne) break;
  }
  return results.empty() ? status::kItemNotFound : status::kSuccess;
}

Status Keychain::remove(const KeychainQuery& query) {
  const FileLock lock(path_ + ".lock", kFileMode);
  if (lock.error()) return status::kIo;
  std::vector<KeychainItem> items;
  if (const Status loaded = load(items); loaded != status::kSuccess) return loaded;
  const auto removed =
      std::erase_if(items, [&](const KeychainItem& item) { return query.matches(item); });
  if (removed == 0) return status::kItemNotFound;
  return save(items);
}

Status Keychain::importPkcs12(std::string_view archive, const ImportOptions& options) {
  Pkcs12Archive contents;
  if (const Status opened = Pkcs12Archive::open(archive, options.passphrase, contents);
      opened != status::kSuccess) {
    return opened;
  }
  KeychainItem identity;
  identity.itemClass = ItemClass::kIdentity;
  identity.label = contents.label();
  identity.certificate = contents.certificate();
  identity.privateKey = contents.privateKey();
  identity.access = options.access;
  // With kKeepBoth, importing the same archive twice stores two identities, each with its own
  // reference.
  return insert(std::move(identity), OnDuplicate::kKeepBoth, nullptr);
}

}  // namespace platform::keychain
