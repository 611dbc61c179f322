/*
 * Maps a component's named data items onto keychain items whose service is the component and whose
 * account is the item name, so two components never see each other's items. All reads and writes
 * go through the keychain chosen at creation. setData only checks that this keychain exists, then
 * either writes or removes.
 */
#include "platform/frameworks/KeychainProxy/KeychainProxy.h"

#include <vector>

namespace platform::frameworks::keychain {
namespace {

namespace store = platform::keychain;

store::Accessibility accessibilityOf(KeychainAvailability availability) {
  switch (availability) {
    case KeychainAvailability::kWhenUnlocked:
      return store::Accessibility::kWhenUnlocked;
    case KeychainAvailability::kAfterFirstUnlock:
      return store::Accessibility::kAfterFirstUnlock;
    case KeychainAvailability::kAfterFirstUnlockThisDeviceOnly:
      return store::Accessibility::kAfterFirstUnlockThisDeviceOnly;
  }
  // Reached only for a value outside the three enumerators, which then falls back to
  // kWhenUnlocked.
  return store::Accessibility::kWhenUnlocked;
}

store::KeychainQuery itemQuery(const std::string& component, const std::string& item) {
  store::KeychainQuery query;
  query.service = component;
  query.account = item;
  return query;
}

}  // namespace

KeychainProxy KeychainProxy::newDefaultKeychainWithComponent(std::string component,
                                                             KeychainVariant variant) {
  // Any variant other than kSystem opens the user's default keychain.
  auto keychain = variant == KeychainVariant::kSystem ? store::Keychain::system()
                                                      : store::Keychain::userDefault();
  return KeychainProxy(std::move(component), std::move(keychain));
}

std::optional<std::string> KeychainProxy::getData(const std::string& item) const {
  if (!keychain_) return std::nullopt;
  store::KeychainQuery query = itemQuery(component_, item);
  query.returnData = true;
  std::vector<store::KeychainItem> found;
  // Any status other than success, including one for an item whose access list leaves this program
  // out, becomes nothing.
  if (keychain_->copyMatching(query, found) != store::status::kSuccess) return std::nullopt;
  return std::move(found.front().data);
}

bool KeychainProxy::setData(const std::optional<std::string>& data, const std::string& item,
                            KeychainAvailability availability, KeychainReplication) const {
  if (!keychain_) return false;
  return data ? write(*data, item, availability) : remove(item);
}

bool KeychainProxy::write(const std::string& data, const std::string& item,
                          KeychainAvailability availability) const {
  // Like the platform's own keychain, a new item trusts the program that wrote it.
  std::optional<store::TrustedApplication> writer;
  if (store::TrustedApplication::create(std::nullopt, writer) != store::status::kSuccess) {
    return false;
  }
  store::KeychainItem entry;
  entry.service = component_;
  entry.account = item;
  entry.data = data;
  entry.accessibility = accessibilityOf(availability);
  entry.access = store::AccessList(component_, {*writer});
  // An existing item with the same service and account is replaced, which is how a second setData
  // overwrites the first.
  return keychain_->addOrReplace(std::move(entry)) == store::status::kSuccess;
}

// There is no null check on the keychain here because setData, the only caller, has already
// returned false in that case.
bool KeychainProxy::remove(const std::string& item) const {
  const store::Status removed = keychain_->remove(itemQuery(component_, item));
  // An absent item counts as removed, so deleting twice reports success both times.
  return removed == store::status::kSuccess || removed == store::status::kItemNotFound;
}

}  // namespace platform::frameworks::keychain
