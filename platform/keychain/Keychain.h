#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keychain/AccessList.h"
#include "platform/keychain/KeychainItem.h"
#include "platform/keychain/KeychainStatus.h"

namespace platform::keychain {

// A keychain: one file of items, shared by every process that opens the same path.
// Changes are made under an exclusive lock on a companion lock file and written
// atomically with mode 0600; readers always see a whole file.
class Keychain {
 public:
  struct ImportOptions {
    std::string passphrase;
    // What a prompt for access would show. The stand-in never prompts: a program
    // outside the access list is refused.
    std::string alertTitle;
    std::string alertPrompt;
    // Guards the imported private key; none leaves it open to every program.
    std::optional<AccessList> access;
  };

  // The machine's keychain, "<root>/Library/Keychains/System.keychain"; nothing when
  // its folder cannot be made.
  static std::shared_ptr<Keychain> system();
  // Where system() keeps its file.
  static std::string systemPath();
  // The user's default keychain, "~/Library/Keychains/login.keychain".
  static std::shared_ptr<Keychain> userDefault();
  // The keychain at `path`, making its folder (mode 0700) when missing; nothing when
  // that fails.
  static std::shared_ptr<Keychain> open(const std::string& path);

  const std::string& path() const { return path_; }

  // Adds a generic password; kDuplicateItem when one with the same service and account
  // exists. Hands back the new item's persistent reference when asked.
  Status add(KeychainItem item, std::string* persistentReference = nullptr);
  // Adds a generic password, or replaces the one with the same service and account in
  // the same locked step, so a concurrent reader never sees the item missing. A replaced
  // item keeps its persistent reference.
  Status addOrReplace(KeychainItem item);
  // Finds the items that match, in the order they were added. A data request for an
  // item whose access list does not trust the caller fails with kAuthorizationFailed.
  // A program that may not open the system keychain's file asks the keychain service,
  // which answers the same way for it (KeychainServiceClient).
  Status copyMatching(const KeychainQuery& query, std::vector<KeychainItem>& results) const;
  // copyMatching() for a caller running `callerExecutable`, read from the file: the
  // keychain service's answer to another program.
  Status copyMatchingFor(const std::string& callerExecutable, const KeychainQuery& query,
                         std::vector<KeychainItem>& results) const;
  // Deletes every item that matches; kItemNotFound when none does.
  Status remove(const KeychainQuery& query);
  // Imports the identity of a PKCS#12 archive as a new item, even when one with the
  // same label exists.
  Status importPkcs12(std::string_view archive, const ImportOptions& options);

 private:
  Keychain(std::string path, bool isSystem) : path_(std::move(path)), isSystem_(isSystem) {}
  // Whether this process's user may not read the file, so reads go to the service.
  bool readsThroughService() const;

  Status load(std::vector<KeychainItem>& items) const;
  Status save(const std::vector<KeychainItem>& items) const;
  // What insert() does when an item with the same service and account exists.
  enum class OnDuplicate { kRefuse, kKeepBoth, kReplace };
  Status insert(KeychainItem item, OnDuplicate onDuplicate, std::string* persistentReference);

  const std::string path_;
  const bool isSystem_;
};

}  // namespace platform::keychain
