/*
 * Converts keychain items to and from the property-list dictionaries kept in the keychain file and
 * sent in service replies, and tests items against queries. Enumerations are written as short
 * names through fixed name tables, byte fields as data values and text fields as strings. Reading
 * is strict: fromProperty rejects an entry when any field is missing, has the wrong type or names
 * an unknown enumerator, or when its access list cannot be read.
 */
#include "platform/keychain/KeychainItem.h"

#include <array>
#include <utility>

namespace platform::keychain {
namespace {

// fromProperty requires every one of these keys except Access, so renaming one makes entries
// written under the old name unreadable.
constexpr const char* kClassKey = "Class";
constexpr const char* kServiceKey = "Service";
constexpr const char* kAccountKey = "Account";
constexpr const char* kLabelKey = "Label";
constexpr const char* kDataKey = "Data";
constexpr const char* kCertificateKey = "Certificate";
constexpr const char* kPrivateKeyKey = "PrivateKey";
constexpr const char* kReferenceKey = "PersistentReference";
constexpr const char* kAccessibilityKey = "Accessibility";
constexpr const char* kAccessKey = "Access";

// The row order matters only for nameOf, which falls back to the first row.
constexpr std::array<std::pair<ItemClass, const char*>, 2> kClassNames{{
    {ItemClass::kGenericPassword, "genp"},
    {ItemClass::kIdentity, "idnt"},
}};
constexpr std::array<std::pair<Accessibility, const char*>, 3> kAccessibilityNames{{
    {Accessibility::kWhenUnlocked, "WhenUnlocked"},
    {Accessibility::kAfterFirstUnlock, "AfterFirstUnlock"},
    {Accessibility::kAfterFirstUnlockThisDeviceOnly, "AfterFirstUnlockThisDeviceOnly"},
}};

// A linear search of a name table; a value with no row gets the first row's name, so writing never
// fails.
template <typename Enum, size_t N>
const char* nameOf(const std::array<std::pair<Enum, const char*>, N>& names, Enum value) {
  for (const auto& [candidate, name] : names) {
    if (candidate == value) return name;
  }
  return names.front().second;
}

// An absent entry, a non-string entry or a name with no row gives nothing, which makes
// fromProperty reject the whole item.
template <typename Enum, size_t N>
std::optional<Enum> valueOf(const std::array<std::pair<Enum, const char*>, N>& names,
                            const PropertyValue* stored) {
  if (!stored || !stored->asString()) return std::nullopt;
  for (const auto& [value, name] : names) {
    if (*stored->asString() == name) return value;
  }
  return std::nullopt;
}

// Byte strings are written as property-list data rather than text, so any bytes survive the round
// trip.
PropertyValue bytes(const std::string& text) {
  return PropertyValue::Data(text.begin(), text.end());
}

// An empty string is still a value; only an absent or non-string entry gives nothing.
std::optional<std::string> stringEntry(const PropertyValue& dictionary, const char* key) {
  const PropertyValue* value = dictionary.find(key);
  if (!value || !value->asString()) return std::nullopt;
  return *value->asString();
}

std::optional<std::string> bytesEntry(const PropertyValue& dictionary, const char* key) {
  const PropertyValue* value = dictionary.find(key);
  if (!value || !value->asData()) return std::nullopt;
  return std::string(value->asData()->begin(), value->asData()->end());
}

}  // namespace

// Every field is written even when empty, because fromProperty refuses an entry that lacks any of
// them.
PropertyValue KeychainItem::toProperty() const {
  PropertyValue::Dictionary entry{
      {kClassKey, nameOf(kClassNames, itemClass)},
      {kServiceKey, service},
      {kAccountKey, account},
      {kLabelKey, label},
      {kDataKey, bytes(data)},
      {kCertificateKey, bytes(certificate)},
      {kPrivateKeyKey, bytes(privateKey)},
      {kReferenceKey, bytes(persistentReference)},
      {kAccessibilityKey, nameOf(kAccessibilityNames, accessibility)},
  };
  // Leaving the key out is how "no access list" is stored; fromProperty reads its absence back as
  // std::nullopt.
  if (access) entry.emplace(kAccessKey, access->toProperty());
  return entry;
}

std::optional<KeychainItem> KeychainItem::fromProperty(const PropertyValue& value) {
  const auto itemClass = valueOf(kClassNames, value.find(kClassKey));
  const auto accessibility = valueOf(kAccessibilityNames, value.find(kAccessibilityKey));
  auto service = stringEntry(value, kServiceKey);
  auto account = stringEntry(value, kAccountKey);
  auto label = stringEntry(value, kLabelKey);
  auto data = bytesEntry(value, kDataKey);
  auto certificate = bytesEntry(value, kCertificateKey);
  auto privateKey = bytesEntry(value, kPrivateKeyKey);
  auto reference = bytesEntry(value, kReferenceKey);
  // An empty persistent reference is refused along with missing fields, so every item read back
  // can be named by its reference.
  if (!itemClass || !accessibility || !service || !account || !label || !data || !certificate ||
      !privateKey || !reference || reference->empty()) {
    return std::nullopt;
  }
  KeychainItem item{*itemClass,
                    std::move(*service),
                    std::move(*account),
                    std::move(*label),
                    std::move(*data),
                    std::move(*certificate),
                    std::move(*privateKey),
                    std::move(*reference),
                    *accessibility,
                    std::nullopt};
  // Only an Access key that is present is parsed; an absent one keeps access empty.
  if (const PropertyValue* access = value.find(kAccessKey)) {
    item.access = AccessList::fromProperty(*access);
    // An access list that cannot be read must not turn into "everyone may read".
    if (!item.access) return std::nullopt;
  }
  return item;
}

// The class must always match, and each unset attribute matches anything; a query that sets only
// service "mail" matches every generic password for that service, whatever its account.
bool KeychainQuery::matches(const KeychainItem& item) const {
  return item.itemClass == itemClass && (!service || *service == item.service) &&
         (!account || *account == item.account) && (!label || *label == item.label) &&
         (!persistentReference || *persistentReference == item.persistentReference);
}

}  // namespace platform::keychain
