/*
 * Reads the old account name from the old defaults suite, looks up its password in the keychain by
 * account and service, and deletes both. removeCredentials needs the name to find the keychain
 * items, so it reads the name before removing it.
 */
#include "quillet/migration/VyrCredentialsManager.h"

#include <vector>

#include "platform/keychain/Keychain.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/Utf8.h"

namespace quillet::migration {

using platform::keychain::KeychainQuery;

VyrCredentialsManager::VyrCredentialsManager(std::shared_ptr<platform::UserDefaults> userDefaults,
                                             std::shared_ptr<platform::keychain::Keychain> keychain)
    : userDefaults_(std::move(userDefaults)), keychain_(std::move(keychain)) {}

std::optional<std::string> VyrCredentialsManager::accountName() const {
  return userDefaults_->stringForKey(kVyrAccountKey);
}

std::optional<std::string> VyrCredentialsManager::findPassword(const std::string& account,
                                                               const std::string& service) const {
  // Without a keychain there is nothing to search.
  if (!keychain_) return std::nullopt;
  KeychainQuery query;
  query.service = service;
  query.account = account;
  query.returnData = true;
  // Only the first match is requested, together with its data.
  query.limit = KeychainQuery::Limit::kOne;
  std::vector<platform::keychain::KeychainItem> results;
  if (keychain_->copyMatching(query, results) != platform::keychain::status::kSuccess ||
      results.empty()) {
    return std::nullopt;
  }
  // Password bytes that are not valid UTF-8 count as no password.
  if (!platform::isValidUtf8(results.front().data)) return std::nullopt;
  return results.front().data;
}

void VyrCredentialsManager::deleteKeychainItem(const std::string& account,
                                               const std::string& service) const {
  if (!keychain_) return;
  KeychainQuery query;
  query.service = service;
  query.account = account;
  // Every item matching this account and service is removed, and the status of remove is not
  // checked.
  query.limit = KeychainQuery::Limit::kAll;
  keychain_->remove(query);
}

void VyrCredentialsManager::removeCredentials() const {
  auto account = accountName();
  // Without a stored name the keychain items cannot be located, so nothing is removed.
  if (!account) return;
  userDefaults_->removeObjectForKey(kVyrAccountKey);
  deleteKeychainItem(*account, kVyrService1);
  deleteKeychainItem(*account, kVyrService2);
}

}  // namespace quillet::migration
