/*
 * Converts between agent-side types and the property values that messages carry. Writers wrap one
 * value and map an absent optional to a null Value. Readers take one element of an argument array
 * by index and give nothing when the index is past the end or the element has another type. The
 * nullable readers use nested optionals to tell a null element apart from a missing or malformed
 * one. Notifications cross as archived bytes.
 */
#include "quillet/xpc/XpcValues.h"

#include <limits>

#include "common/notification/SecureUserNotificationArchive.h"
#include "platform/xpc/ErrorValue.h"

namespace quillet::xpcvalues {

namespace {

// The bounds check makes an index past the end read like a malformed value instead of throwing;
// for example, index 3 of a three-element array gives nullptr.
const Value* at(const Array& values, std::size_t index) {
  return index < values.size() ? &values[index] : nullptr;
}

// A null element reads as an engaged outer optional holding nothing; anything else goes through
// `read`, whose failure leaves the outer optional empty.
template <typename T, typename Read>
std::optional<std::optional<T>> nullableAt(const Array& values, std::size_t index, Read read) {
  const Value* value = at(values, index);
  // A missing element is not treated as null: it falls through to `read`, which fails. An index
  // past the end gives an empty outer optional, a null element gives an engaged outer holding
  // nothing, and "x" gives an engaged outer holding "x".
  if (value && value->isNull()) return std::optional<T>();
  auto read_value = read(values, index);
  if (!read_value) return std::nullopt;
  return std::optional<T>(std::move(*read_value));
}

}  // namespace

Value string(const std::string& text) { return Value(text); }

Value optionalString(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value();
}

Value error(const platform::Error& error) { return platform::xpc::errorValue(error); }

Value optionalError(const platform::OptionalError& error) {
  return error ? platform::xpc::errorValue(*error) : Value();
}

Value strings(const std::vector<std::string>& strings) {
  Array array;
  array.reserve(strings.size());
  for (const auto& text : strings) array.emplace_back(text);
  return Value(std::move(array));
}

Value date(platform::Clock::WallTime time) { return Value(time); }

Value notification(const common::SecureUserNotification& notification) {
  // If archiving fails the result is a null Value, so the receiver's notificationAt finds no data
  // and gives nothing.
  auto archived = common::SecureUserNotificationArchive::archive(notification);
  if (!archived) return Value();
  return Value(Value::Data(archived->begin(), archived->end()));
}

Value optionalDictionary(const std::optional<Value::Dictionary>& dictionary) {
  return dictionary ? Value(*dictionary) : Value();
}

Value optionalArray(const std::optional<Array>& array) { return array ? Value(*array) : Value(); }

std::optional<bool> boolAt(const Array& values, std::size_t index) {
  const Value* value = at(values, index);
  return value ? value->asBool() : std::nullopt;
}

std::optional<std::int32_t> int32At(const Array& values, std::size_t index) {
  // Reads through int64At and then range-checks, so an out-of-range number is rejected instead of
  // truncated. For example, 3000000000 is above 2147483647 and gives nothing, while -5 passes
  // through.
  auto integer = int64At(values, index);
  if (!integer || *integer < std::numeric_limits<std::int32_t>::min() ||
      *integer > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*integer);
}

std::optional<std::int64_t> int64At(const Array& values, std::size_t index) {
  const Value* value = at(values, index);
  return value ? value->asInteger() : std::nullopt;
}

std::optional<std::string> stringAt(const Array& values, std::size_t index) {
  const Value* value = at(values, index);
  if (!value || !value->asString()) return std::nullopt;
  return *value->asString();
}

std::optional<std::optional<std::string>> optionalStringAt(const Array& values, std::size_t index) {
  // stringAt serves as the reader, so a non-string, non-null element empties the outer optional.
  return nullableAt<std::string>(values, index, stringAt);
}

std::optional<platform::Error> errorAt(const Array& values, std::size_t index) {
  const Value* value = at(values, index);
  // errorFromValue decides which shapes count as an error; a missing element gives nothing before
  // it is called.
  return value ? platform::xpc::errorFromValue(*value) : std::nullopt;
}

std::optional<platform::OptionalError> optionalErrorAt(const Array& values, std::size_t index) {
  return nullableAt<platform::Error>(values, index, errorAt);
}

std::optional<Value::Dictionary> dictionaryAt(const Array& values, std::size_t index) {
  const Value* value = at(values, index);
  if (!value || !value->asDictionary()) return std::nullopt;
  return *value->asDictionary();
}

std::optional<std::optional<Value::Dictionary>> optionalDictionaryAt(const Array& values,
                                                                     std::size_t index) {
  return nullableAt<Value::Dictionary>(values, index, dictionaryAt);
}

std::optional<Array> arrayAt(const Array& values, std::size_t index) {
  const Value* value = at(values, index);
  if (!value || !value->asArray()) return std::nullopt;
  return *value->asArray();
}

std::optional<std::optional<Array>> optionalArrayAt(const Array& values, std::size_t index) {
  return nullableAt<Array>(values, index, arrayAt);
}

std::optional<std::vector<std::string>> stringsAt(const Array& values, std::size_t index) {
  // All or nothing: ["a", 1] gives nothing because one element is not a string, while an empty
  // array gives an engaged, empty vector.
  auto array = arrayAt(values, index);
  if (!array) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(array->size());
  for (const auto& element : *array) {
    if (!element.asString()) return std::nullopt;
    strings.push_back(*element.asString());
  }
  return strings;
}

std::optional<platform::Clock::WallTime> dateAt(const Array& values, std::size_t index) {
  const Value* value = at(values, index);
  return value ? value->asDate() : std::nullopt;
}

std::optional<common::SecureUserNotification> notificationAt(const Array& values,
                                                             std::size_t index) {
  const Value* value = at(values, index);
  // The notification must arrive as data bytes, which are viewed as chars for unarchive; a failed
  // unarchive also gives nothing.
  if (!value || !value->asData()) return std::nullopt;
  const auto& data = *value->asData();
  return common::SecureUserNotificationArchive::unarchive(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::optional<std::vector<common::SecureUserNotification>> notificationsAt(const Array& values,
                                                                           std::size_t index) {
  auto array = arrayAt(values, index);
  if (!array) return std::nullopt;
  std::vector<common::SecureUserNotification> notifications;
  // Uses notificationAt with the inner array as its argument array. One bad element drops the
  // whole list, so callers never get a partial set.
  for (std::size_t element = 0; element < array->size(); ++element) {
    auto notification = notificationAt(*array, element);
    if (!notification) return std::nullopt;
    notifications.push_back(std::move(*notification));
  }
  return notifications;
}

const Array& arguments(const Value& value) {
  // A static empty array keeps the returned reference valid after the call. A message whose value
  // is not an array has zero arguments, so every reader fails from index 0.
  static const Array kNone;
  return value.asArray() ? *value.asArray() : kNone;
}

}  // namespace quillet::xpcvalues
