/*
 * Turns each kind of call argument the fakes see into a platform::PropertyValue through overloads
 * of recordedValue, so recorded calls compare as plain property-list data. The wrapper overloads
 * (optional, shared_ptr, vector, set) unwrap and recurse into the overload for their element. One
 * new element overload therefore also covers its wrappers. recordedPresence is the separate path
 * for service arguments, where only whether one was given is kept.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "common/notification/SecureUserNotification.h"
#include "platform/frameworks/AccountCore/KoAccount.h"
#include "platform/frameworks/AccountCore/KoTicket.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"
#include "quillet/contracts/ConnectionMode.h"
#include "quillet/contracts/HLCAuthorizationResult.h"
#include "quillet/contracts/HLCLocation.h"
#include "quillet/contracts/HLCLocationList.h"
#include "quillet/contracts/HLCLocationReference.h"

namespace quillet::testing {

// The plain form in which a fake records one argument of a call, so tests compare
// recorded calls as property-list values. Absent values record as null.

inline platform::PropertyValue recordedValue(const platform::PropertyValue& value) { return value; }
inline platform::PropertyValue recordedValue(const platform::PropertyValue::Dictionary& value) {
  return value;
}
inline platform::PropertyValue recordedValue(const platform::PropertyValue::Array& value) {
  return value;
}
inline platform::PropertyValue recordedValue(const std::string& value) { return value; }
inline platform::PropertyValue recordedValue(bool value) { return value; }
inline platform::PropertyValue recordedValue(double value) { return value; }
inline platform::PropertyValue recordedValue(platform::Clock::WallTime value) { return value; }
// Excludes bool, so booleans always take the bool overload and record as booleans, never as
// integers.
template <typename Integer>
requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>) platform::PropertyValue
    recordedValue(Integer value) {
  return value;
}
inline platform::PropertyValue recordedValue(const std::vector<std::uint8_t>& value) {
  return value;
}

// {"domain", "code", "description"}
inline platform::PropertyValue recordedValue(const platform::Error& error) {
  return platform::PropertyValue::Dictionary{
      {"domain", error.domain}, {"code", error.code}, {"description", error.description}};
}
inline platform::PropertyValue recordedValue(ConnectionMode mode) {
  return std::string(connectionModeText(mode));
}
// The result records as its underlying number cast to int32, not as a name.
inline platform::PropertyValue recordedValue(HLCAuthorizationResult result) {
  return static_cast<std::int32_t>(result);
}
inline platform::PropertyValue recordedValue(const HLCLocation& location) {
  return location.dictionary();
}
inline platform::PropertyValue recordedValue(const HLCLocationList& list) {
  return list.dictionary();
}
// Each entry becomes a string value in a dictionary under the same key.
inline platform::PropertyValue recordedValue(const std::map<std::string, std::string>& values) {
  platform::PropertyValue::Dictionary result;
  for (const auto& [key, value] : values) result.emplace(key, value);
  return result;
}
// {"fqdn", "key"}, each only when present.
inline platform::PropertyValue recordedValue(const HLCLocationReference& reference) {
  platform::PropertyValue::Dictionary result;
  // Absent fields are left out, so a reference with neither field records as an empty dictionary.
  if (reference.fqdn) result.emplace("fqdn", *reference.fqdn);
  if (reference.key) result.emplace("key", *reference.key);
  return result;
}
// The notification's identifier.
inline platform::PropertyValue recordedValue(const common::SecureUserNotification& notification) {
  // A notification without an identifier records as a default PropertyValue, the null form.
  return notification.identifier ? platform::PropertyValue(*notification.identifier)
                                 : platform::PropertyValue();
}
// The account's primary e-mail.
inline platform::PropertyValue recordedValue(const platform::accountcore::KoAccount& account) {
  return account.primaryEmail();
}
// The ticket's kind, never its secret value.
inline platform::PropertyValue recordedValue(const platform::accountcore::KoTicket& ticket) {
  return ticket.type();
}

template <typename Value>
platform::PropertyValue recordedValue(const std::optional<Value>& value) {
  // Gives null for an empty optional. Otherwise it records the contained value through that
  // value's own overload, so an optional int32 holding 5 records 5.
  return value ? recordedValue(*value) : platform::PropertyValue();
}
template <typename Value>
platform::PropertyValue recordedValue(const std::shared_ptr<Value>& value) {
  // A null pointer records as null; otherwise the pointee is recorded, not the pointer.
  return value ? recordedValue(*value) : platform::PropertyValue();
}
template <typename Value>
platform::PropertyValue recordedValue(const std::vector<Value>& values) {
  platform::PropertyValue::Array result;
  // Reserves space once, then keeps the vector's order, with one array element per value.
  result.reserve(values.size());
  for (const Value& value : values) result.push_back(recordedValue(value));
  return result;
}
template <typename Value>
platform::PropertyValue recordedValue(const std::set<Value>& values) {
  // A set becomes an array in the set's own sorted order, so the recorded output does not depend
  // on insertion order.
  platform::PropertyValue::Array result;
  result.reserve(values.size());
  for (const Value& value : values) result.push_back(recordedValue(value));
  return result;
}

// Whether an object was given, for arguments that are services rather than values.
template <typename Value>
platform::PropertyValue recordedPresence(const std::shared_ptr<Value>& value) {
  // True for any non-null pointer.
  return value != nullptr;
}
template <typename Value>
platform::PropertyValue recordedPresence(const std::weak_ptr<Value>& value) {
  // False for an empty weak_ptr and for one whose object is already gone, so a dead object records
  // the same as none.
  return !value.expired();
}

}  // namespace quillet::testing
