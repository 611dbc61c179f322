/*
 * Adds, finds and removes IPSec VPN services in the system network preferences, matching them by
 * user-defined name. Each XAuth password is kept as its own keychain item, and the item's
 * persistent reference is stored in the service's IPSec section. A change first replaces
 * "NetworkServices", then rebuilds "Sets" so that every set's "Service" links and
 * "Global/IPv4/ServiceOrder" list agree with it; storeSets() then commits and applies. A new
 * password is deleted when its service is not stored, and the passwords of removed services are
 * deleted only after the commit succeeds.
 */
#include "warrend/PersistenStoreManager.h"

#include <errno.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/netconfig/Preferences.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/Uuid.h"
#include "warrend/KeychainSecret.h"

namespace warrend {
namespace {

namespace keychain = platform::keychain;
using platform::PropertyValue;
using Dictionary = PropertyValue::Dictionary;
using Array = PropertyValue::Array;

constexpr const char* kServicesKey = "NetworkServices";
constexpr const char* kSetsKey = "Sets";
constexpr const char* kNameKey = "UserDefinedName";
constexpr const char* kIpsecKey = "IPSec";
constexpr const char* kPasswordKey = "XAuthPassword";
constexpr const char* kLinkKey = "__LINK__";
// Path inside a set's "Network" dictionary to the service order array. New services go to its
// front.
constexpr std::array<const char*, 3> kOrderPath{"Global", "IPv4", "ServiceOrder"};
// Path to the dictionary that maps each service identifier to its link record.
constexpr std::array<const char*, 1> kLinksPath{"Service"};
// The number of random identifiers tried before adding gives up.
constexpr int kIdentifierAttempts = 20;
constexpr const char* kXAuthDescription = "VPN XAuth password";

constexpr const char* kNoPreferences = "Failed to obtain preferences reference";
constexpr const char* kSetServicesFailed = "Failed to set service to preferenses";
constexpr const char* kSetSetsFailed = "Failed to add service to preferenses sets";
constexpr const char* kCommitFailed = "Failed to commit added service to preferences";
constexpr const char* kApplyFailed = "Failed to apply preferences changes";

std::unique_ptr<platform::netconfig::Preferences> openPreferences() {
  // The preferences session is named after the running program's short name.
  return platform::netconfig::Preferences::create(program_invocation_short_name);
}

Dictionary dictionaryAt(const platform::netconfig::Preferences& preferences, const char* key) {
  const PropertyValue* value = preferences.value(key);
  // A missing key and a value that is not a dictionary both give an empty dictionary, so callers
  // treat them the same way.
  return value && value->asDictionary() ? *value->asDictionary() : Dictionary{};
}

PropertyValue data(const std::string& bytes) {
  return PropertyValue::Data(bytes.begin(), bytes.end());
}

// A random identifier in canonical upper-case text form; empty when no random bytes
// could be had.
std::string newIdentifier() {
  const auto uuid = platform::Uuid::random();
  return uuid ? uuid->uuidString() : std::string();
}

Dictionary proxies() {
  // Every proxy is switched off except FTPPassive, which is 1.
  Dictionary result{{"FTPPassive", 1}};
  for (const char* key :
       {"ExcludeSimpleHostnames", "FTPEnable", "GopherEnable", "HTTPEnable", "HTTPSEnable",
        "ProxyAutoConfigEnable", "ProxyAutoDiscoveryEnable", "RTSPEnable", "SOCKSEnable"}) {
    result.emplace(key, 0);
  }
  return result;
}

Dictionary serviceDictionary(const std::string& localCertificate, const std::string& remoteAddress,
                             const std::string& xAuthName, const std::string& passwordReference,
                             const std::string& userDefinedName) {
  // Uses certificate authentication plus XAuth. XAuthPassword holds the keychain reference bytes,
  // not the password itself. Of the disconnect triggers, only sleep is on.
  Dictionary ipsec{
      {"AuthenticationMethod", "Certificate"},
      {"DisconnectOnFastUserSwitch", 0},
      {"DisconnectOnIdle", 0},
      {"DisconnectOnIdleTimer", 0},
      {"DisconnectOnLogout", 0},
      {"DisconnectOnSleep", 1},
      {"DisconnectOnWake", 0},
      {"DisconnectOnWakeTimer", 0},
      {"LocalCertificate", data(localCertificate)},
      {"OnDemandEnabled", false},
      {"RemoteAddress", remoteAddress},
      {"XAuthEnabled", 1},
      {"XAuthName", xAuthName},
      {kPasswordKey, data(passwordReference)},
      {"XAuthPasswordEncryption", "Keychain"},
  };
  return Dictionary{
      {"DNS", Dictionary{{"__INACTIVE__", true}}},
      {kIpsecKey, std::move(ipsec)},
      {"IPv4", Dictionary{{"ConfigMethod", "Automatic"}}},
      {"IPv6", Dictionary{{"ConfigMethod", "Automatic"}}},
      {"Interface", Dictionary{{"Type", "IPSec"}}},
      {"Proxies", proxies()},
      {"SMB", Dictionary{}},
      {kNameKey, userDefinedName},
  };
}

// Calls `edit` with the value at `path` (keys of nested dictionaries) when every step
// exists, writing the change back into each parent.
void editAt(Dictionary& dictionary, std::span<const char* const> path,
            const std::function<void(PropertyValue&)>& edit) {
  const auto found = dictionary.find(path.front());
  // A missing step ends the walk and `edit` is never called. For example, a set without "Global"
  // keeps its service order untouched. `path` must not be empty, because front() is read without a
  // check.
  if (found == dictionary.end()) return;
  if (path.size() == 1) {
    edit(found->second);
    return;
  }
  const Dictionary* child = found->second.asDictionary();
  if (!child) return;
  // The child is only available as a read-only view, so it is copied, edited recursively and
  // stored back over the parent's entry. Every level along the path is rebuilt this way.
  Dictionary copy = *child;
  editAt(copy, path.subspan(1), edit);
  found->second = PropertyValue(std::move(copy));
}

// A new "Sets" in which every set's "Network" dictionary went through `change`; sets
// without one are copied as they are.
Dictionary rebuiltSets(const Dictionary& sets, const std::function<void(Dictionary&)>& change) {
  Dictionary result;
  for (const auto& [identifier, set] : sets) {
    const PropertyValue* network = set.find("Network");
    // Sets without a "Network" dictionary are copied unchanged.
    if (!network || !network->asDictionary()) {
      result.emplace(identifier, set);
      continue;
    }
    Dictionary networkCopy = *network->asDictionary();
    change(networkCopy);
    Dictionary setCopy = *set.asDictionary();
    setCopy.insert_or_assign("Network", std::move(networkCopy));
    result.emplace(identifier, std::move(setCopy));
  }
  return result;
}

void editServiceOrder(Dictionary& network, const std::function<void(Array&)>& change) {
  editAt(network, kOrderPath, [&](PropertyValue& value) {
    // A service order that is not an array is left alone.
    if (!value.asArray()) return;
    Array order = *value.asArray();
    change(order);
    value = PropertyValue(std::move(order));
  });
}

void editServiceLinks(Dictionary& network, const std::function<void(Dictionary&)>& change) {
  editAt(network, kLinksPath, [&](PropertyValue& value) {
    if (!value.asDictionary()) return;
    Dictionary links = *value.asDictionary();
    change(links);
    value = PropertyValue(std::move(links));
  });
}

// Names need not be unique, so every matching identifier is returned in the dictionary's iteration
// order. Callers that need just one take the first.
std::vector<std::string> servicesNamed(const Dictionary& services, const std::string& name) {
  std::vector<std::string> identifiers;
  for (const auto& [identifier, service] : services) {
    const PropertyValue* serviceName = service.find(kNameKey);
    if (serviceName && serviceName->asString() && *serviceName->asString() == name) {
      identifiers.push_back(identifier);
    }
  }
  return identifiers;
}

keychain::KeychainQuery passwordWithReference(const std::string& reference) {
  keychain::KeychainQuery query;
  query.itemClass = keychain::ItemClass::kGenericPassword;
  // The item is found by its persistent reference alone, which is the form stored in
  // XAuthPassword.
  query.persistentReference = reference;
  return query;
}

std::optional<std::string> passwordReferenceOf(const Dictionary& ipsec) {
  const auto found = ipsec.find(kPasswordKey);
  if (found == ipsec.end() || !found->second.asData()) return std::nullopt;
  return std::string(found->second.asData()->begin(), found->second.asData()->end());
}

// Keeps the password as a keychain item of its own; its persistent reference, or
// nothing when the keychain refused it.
std::optional<std::string> storePassword(const std::string& serviceIdentifier,
                                         const std::string& xAuthName,
                                         const std::string& password) {
  const auto target = KeychainSecret::targetKeychain();
  // Without a target keychain no password can be stored, so the service is not added.
  if (!target) return std::nullopt;
  keychain::KeychainItem item;
  // The item is keyed by the service identifier and the XAuth account. Its access is built from
  // the IPsec daemon's path.
  item.service = serviceIdentifier;
  item.account = xAuthName;
  item.data = password;
  item.accessibility = keychain::Accessibility::kAfterFirstUnlockThisDeviceOnly;
  item.access = KeychainSecret::secAccessWithPath(
      platform::paths::resolve(KeychainSecret::kIpsecDaemon), kXAuthDescription);
  std::string reference;
  // The keychain fills `reference`. Any status other than success yields nothing.
  if (target->add(std::move(item), &reference) != keychain::status::kSuccess) return std::nullopt;
  return reference;
}

void deletePasswords(const std::vector<std::string>& references) {
  const auto target = KeychainSecret::targetKeychain();
  if (!target) return;
  // The result of each removal is not checked.
  for (const auto& reference : references) target->remove(passwordWithReference(reference));
}

// Sets "Sets", commits and applies. The passwords of services being added go again
// when the change is not stored; those of services being removed go once it is.
std::optional<std::string> storeSets(platform::netconfig::Preferences& preferences, Dictionary sets,
                                     const std::vector<std::string>& addedPasswords,
                                     const std::vector<std::string>& removedPasswords) {
  // If the sets cannot be written, the passwords just added are deleted again.
  if (!preferences.setValue(kSetsKey, std::move(sets))) {
    deletePasswords(addedPasswords);
    return kSetSetsFailed;
  }
  // A non-empty result from commit() counts as failure, as does one from apply().
  if (preferences.commit()) {
    deletePasswords(addedPasswords);
    return kCommitFailed;
  }
  // The old passwords go once the commit has succeeded, before apply(). An apply failure is
  // reported, but the committed change and the deletions stay.
  deletePasswords(removedPasswords);
  if (preferences.apply()) return kApplyFailed;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PersistenStoreManager::addServiceWithLocalCertificate(
    const std::string& localCertificate, const std::string& remoteAddress,
    const std::string& xAuthName, const std::string& xAuthPassword,
    const std::string& userDefinedName) {
  const auto preferences = openPreferences();
  if (!preferences) return kNoPreferences;
  Dictionary services = dictionaryAt(*preferences, kServicesKey);

  std::string identifier;
  // Up to kIdentifierAttempts random identifiers are tried. A candidate is rejected when it is
  // empty or already exists as a top-level preferences key.
  for (int attempt = 0; attempt < kIdentifierAttempts && identifier.empty(); ++attempt) {
    std::string candidate = newIdentifier();
    if (!candidate.empty() && !preferences->value(candidate)) identifier = std::move(candidate);
  }
  if (identifier.empty()) return "Failed to generate service UUID not being present in preferences";

  // The password is stored first, because its reference must go into the new service's IPSec
  // section.
  const auto passwordReference = storePassword(identifier, xAuthName, xAuthPassword);
  if (!passwordReference) return "Failed to store XAuth password in keychain";
  services.insert_or_assign(
      identifier, serviceDictionary(localCertificate, remoteAddress, xAuthName, *passwordReference,
                                    userDefinedName));
  // Only "NetworkServices" has changed so far. On failure, the password just stored is deleted
  // again.
  if (!preferences->setValue(kServicesKey, std::move(services))) {
    deletePasswords({*passwordReference});
    return kSetServicesFailed;
  }

  // Each set links the service by its path, for example "/NetworkServices/<identifier>" under
  // "__LINK__".
  const Dictionary link{{kLinkKey, "/" + std::string(kServicesKey) + "/" + identifier}};
  Dictionary sets = rebuiltSets(dictionaryAt(*preferences, kSetsKey), [&](Dictionary& network) {
    // The new service goes to the front of every set's service order.
    editServiceOrder(network, [&](Array& order) { order.insert(order.begin(), identifier); });
    editServiceLinks(network, [&](Dictionary& links) { links.insert_or_assign(identifier, link); });
  });
  return storeSets(*preferences, std::move(sets), {*passwordReference}, {});
}

std::optional<Dictionary> PersistenStoreManager::ipsecSectionWithUserDefinedName(
    const std::string& userDefinedName) {
  // An empty name never matches, and the preferences are not even opened.
  if (userDefinedName.empty()) return std::nullopt;
  const auto preferences = openPreferences();
  if (!preferences) return std::nullopt;
  const Dictionary services = dictionaryAt(*preferences, kServicesKey);
  const auto identifiers = servicesNamed(services, userDefinedName);
  if (identifiers.empty()) return std::nullopt;
  // When several services share this name, only the first one found is used.
  const PropertyValue* ipsec = services.at(identifiers.front()).find(kIpsecKey);
  if (!ipsec || !ipsec->asDictionary()) return std::nullopt;
  return *ipsec->asDictionary();
}

std::optional<std::string> PersistenStoreManager::serviceUUIDWithUserDefinedName(
    const std::string& userDefinedName) {
  if (userDefinedName.empty()) return std::nullopt;
  const auto preferences = openPreferences();
  if (!preferences) return std::nullopt;
  const auto identifiers = servicesNamed(dictionaryAt(*preferences, kServicesKey), userDefinedName);
  if (identifiers.empty()) return std::nullopt;
  return identifiers.front();
}

std::optional<std::string> PersistenStoreManager::removeServiceWithUserDefinedName(
    const std::string& userDefinedName) {
  // Unlike the lookups, an empty name counts as an error here.
  if (userDefinedName.empty()) return "Invalid userDefinedName";
  const auto preferences = openPreferences();
  if (!preferences) return kNoPreferences;
  Dictionary services = dictionaryAt(*preferences, kServicesKey);
  const auto identifiers = servicesNamed(services, userDefinedName);
  // Finding no service of that name is not an error. Nothing changes and no error text is
  // returned.
  if (identifiers.empty()) return std::nullopt;

  std::vector<std::string> passwords;
  // Passwords are collected before the services are erased, because their IPSec sections are gone
  // afterwards. Services without a reference add nothing.
  for (const auto& identifier : identifiers) {
    const PropertyValue* ipsec = services.at(identifier).find(kIpsecKey);
    if (!ipsec || !ipsec->asDictionary()) continue;
    if (auto reference = passwordReferenceOf(*ipsec->asDictionary())) {
      passwords.push_back(std::move(*reference));
    }
  }
  for (const auto& identifier : identifiers) services.erase(identifier);
  if (!preferences->setValue(kServicesKey, std::move(services))) return kSetServicesFailed;

  const auto isRemoved = [&](const std::string& identifier) {
    return std::find(identifiers.begin(), identifiers.end(), identifier) != identifiers.end();
  };
  Dictionary sets = rebuiltSets(dictionaryAt(*preferences, kSetsKey), [&](Dictionary& network) {
    editServiceOrder(network, [&](Array& order) {
      // Only string entries that name a removed service are dropped. All other entries keep their
      // order.
      std::erase_if(order, [&](const PropertyValue& entry) {
        return entry.asString() && isRemoved(*entry.asString());
      });
    });
    editServiceLinks(network, [&](Dictionary& links) {
      for (const auto& identifier : identifiers) links.erase(identifier);
    });
  });
  // No passwords were added. The collected ones are deleted only after a successful commit.
  return storeSets(*preferences, std::move(sets), {}, passwords);
}

std::optional<std::string> PersistenStoreManager::xAuthPasswordOfIpsecSection(
    const Dictionary& ipsec) {
  const auto reference = passwordReferenceOf(ipsec);
  const auto target = KeychainSecret::targetKeychain();
  // A section without a reference, or a missing target keychain, gives nothing.
  if (!reference || !target) return std::nullopt;
  keychain::KeychainQuery query = passwordWithReference(*reference);
  // Asks for the item's data, so `found` carries the password itself, and the first match's data
  // is returned.
  query.returnData = true;
  std::vector<keychain::KeychainItem> found;
  if (target->copyMatching(query, found) != keychain::status::kSuccess) return std::nullopt;
  return found.front().data;
}

}  // namespace warrend
