/*
 * Encodes and decodes the two messages exchanged with the keychain service: a query request, and a
 * reply carrying a status and items, both as binary property lists. The client side uses
 * encodeRequest and decodeReply, and the service side uses decodeRequest and encodeReply. Decoding
 * goes through a bounded reader, and an entry of the wrong type rejects the whole message. Reply
 * items use KeychainItem's stored form, so a reply decodes only when every item in it is well
 * formed.
 */
#include "platform/keychain/KeychainServiceMessages.h"

#include "platform/runtime/Paths.h"
#include "platform/runtime/PropertyList.h"

namespace platform::keychain {
namespace {

// A path under the root; socketPath resolves it with paths::resolve.
constexpr const char* kSocketPath = "/Library/Application Support/VyrTulnet/run/keychain.sock";
constexpr const char* kClassKey = "Class";
constexpr const char* kServiceKey = "Service";
constexpr const char* kAccountKey = "Account";
constexpr const char* kLabelKey = "Label";
constexpr const char* kReferenceKey = "PersistentReference";
constexpr const char* kReturnDataKey = "ReturnData";
constexpr const char* kAllKey = "All";
constexpr const char* kStatusKey = "Status";
constexpr const char* kItemsKey = "Items";
constexpr const char* kGenericPassword = "genp";
constexpr const char* kIdentity = "idnt";

// Persistent references are arbitrary bytes, so they travel as data.
PropertyValue bytes(const std::string& text) {
  return PropertyValue::Data(text.begin(), text.end());
}

// False when the entry is there but is no text.
bool readText(const PropertyValue& message, const char* key, std::optional<std::string>& text) {
  const PropertyValue* entry = message.find(key);
  if (!entry) return true;
  if (!entry->asString()) return false;
  text = *entry->asString();
  return true;
}

}  // namespace

std::string KeychainServiceMessages::socketPath() { return paths::resolve(kSocketPath); }

// Class, ReturnData and All are always written because decodeRequest requires them; the attributes
// are written only when set.
std::optional<std::string> KeychainServiceMessages::encodeRequest(const KeychainQuery& query) {
  PropertyValue::Dictionary request{
      {kClassKey, query.itemClass == ItemClass::kIdentity ? kIdentity : kGenericPassword},
      {kReturnDataKey, query.returnData},
      {kAllKey, query.limit == KeychainQuery::Limit::kAll},
  };
  if (query.service) request.emplace(kServiceKey, *query.service);
  if (query.account) request.emplace(kAccountKey, *query.account);
  if (query.label) request.emplace(kLabelKey, *query.label);
  if (query.persistentReference) request.emplace(kReferenceKey, bytes(*query.persistentReference));
  return PropertyList::serialize(std::move(request), PropertyList::Format::Binary);
}

std::optional<KeychainQuery> KeychainServiceMessages::decodeRequest(std::string_view bytes) {
  // The limits cap size, depth and object count before any field is looked at; a top level that is
  // not a dictionary is no request.
  const auto read = BoundedPropertyListReader(kRequestLimits).read(bytes);
  if (!read || !read.value().asDictionary()) return std::nullopt;
  const PropertyValue& request = read.value();
  KeychainQuery query;
  const PropertyValue* itemClass = request.find(kClassKey);
  const PropertyValue* returnData = request.find(kReturnDataKey);
  const PropertyValue* all = request.find(kAllKey);
  if (!itemClass || !itemClass->asString() || !returnData || !returnData->asBool() || !all ||
      !all->asBool()) {
    return std::nullopt;
  }
  // Any class name other than the two known ones rejects the request rather than defaulting to
  // generic passwords.
  if (*itemClass->asString() == kIdentity) {
    query.itemClass = ItemClass::kIdentity;
  } else if (*itemClass->asString() != kGenericPassword) {
    return std::nullopt;
  }
  query.returnData = *returnData->asBool();
  query.limit = *all->asBool() ? KeychainQuery::Limit::kAll : KeychainQuery::Limit::kOne;
  // An attribute that is present but not text rejects the whole request.
  if (!readText(request, kServiceKey, query.service) ||
      !readText(request, kAccountKey, query.account) ||
      !readText(request, kLabelKey, query.label)) {
    return std::nullopt;
  }
  if (const PropertyValue* reference = request.find(kReferenceKey)) {
    if (!reference->asData()) return std::nullopt;
    query.persistentReference =
        std::string(reference->asData()->begin(), reference->asData()->end());
  }
  return query;
}

std::optional<std::string> KeychainServiceMessages::encodeReply(
    Status status, const std::vector<KeychainItem>& items) {
  PropertyValue::Array stored;
  stored.reserve(items.size());
  for (const KeychainItem& item : items) stored.push_back(item.toProperty());
  return PropertyList::serialize(
      PropertyValue::Dictionary{{kStatusKey, std::int64_t{status}}, {kItemsKey, std::move(stored)}},
      PropertyList::Format::Binary);
}

Status KeychainServiceMessages::decodeReply(std::string_view bytes,
                                            std::vector<KeychainItem>& items) {
  // Cleared first, so every failure leaves no items behind.
  items.clear();
  const auto reply = BoundedPropertyListReader(kReplyLimits).read(bytes);
  const PropertyValue* status = reply ? reply.value().find(kStatusKey) : nullptr;
  const PropertyValue* stored = reply ? reply.value().find(kItemsKey) : nullptr;
  if (!status || !status->asInteger() || !stored || !stored->asArray()) return status::kDecode;
  for (const PropertyValue& entry : *stored->asArray()) {
    auto item = KeychainItem::fromProperty(entry);
    // One malformed item discards those already decoded, so a caller never gets a partial list.
    if (!item) {
      items.clear();
      return status::kDecode;
    }
    items.push_back(std::move(*item));
  }
  // The service's own status is passed on, so codes such as kAuthorizationFailed reach the caller
  // unchanged.
  return static_cast<Status>(*status->asInteger());
}

}  // namespace platform::keychain
