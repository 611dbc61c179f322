#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/notification/SecureUserNotification.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"

namespace quillet::xpcvalues {

// How the agent's calls cross a connection: a call's arguments are an array of its
// values in order, and so is every reply; a missing value is null. Reading a value of
// the wrong type gives nothing, so a malformed message is dropped instead of acted on.
using Value = platform::PropertyValue;
using Array = Value::Array;

Value string(const std::string& text);
Value optionalString(const std::optional<std::string>& text);
Value error(const platform::Error& error);
Value optionalError(const platform::OptionalError& error);
Value strings(const std::vector<std::string>& strings);
Value date(platform::Clock::WallTime time);
Value notification(const common::SecureUserNotification& notification);
Value optionalDictionary(const std::optional<Value::Dictionary>& dictionary);
Value optionalArray(const std::optional<Array>& array);

// Readers of one element of an argument array; nothing when it is missing or malformed.
// The optional readers give an engaged outer optional holding nothing for a null.
std::optional<bool> boolAt(const Array& values, std::size_t index);
std::optional<std::int32_t> int32At(const Array& values, std::size_t index);
std::optional<std::int64_t> int64At(const Array& values, std::size_t index);
std::optional<std::string> stringAt(const Array& values, std::size_t index);
std::optional<std::optional<std::string>> optionalStringAt(const Array& values, std::size_t index);
std::optional<platform::Error> errorAt(const Array& values, std::size_t index);
std::optional<platform::OptionalError> optionalErrorAt(const Array& values, std::size_t index);
std::optional<Value::Dictionary> dictionaryAt(const Array& values, std::size_t index);
std::optional<std::optional<Value::Dictionary>> optionalDictionaryAt(const Array& values,
                                                                     std::size_t index);
std::optional<Array> arrayAt(const Array& values, std::size_t index);
std::optional<std::optional<Array>> optionalArrayAt(const Array& values, std::size_t index);
std::optional<std::vector<std::string>> stringsAt(const Array& values, std::size_t index);
std::optional<platform::Clock::WallTime> dateAt(const Array& values, std::size_t index);
std::optional<common::SecureUserNotification> notificationAt(const Array& values,
                                                             std::size_t index);
std::optional<std::vector<common::SecureUserNotification>> notificationsAt(const Array& values,
                                                                           std::size_t index);

// The argument array a message carries; an empty one when it carries no array.
const Array& arguments(const Value& value);

}  // namespace quillet::xpcvalues
