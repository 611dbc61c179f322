#include "platform/xpc/Message.h"

#include <cerrno>
#include <utility>

#include "platform/runtime/PropertyList.h"
#include "platform/xpc/ErrorValue.h"

namespace platform::xpc {
namespace {

constexpr const char* kKindKey = "kind";
constexpr const char* kMethodKey = "method";
constexpr const char* kBodyKey = "body";
constexpr const char* kReplyIdKey = "replyId";
constexpr const char* kErrorKey = "error";
constexpr const char* kCallKind = "call";
constexpr const char* kReplyKind = "reply";

// A null travels as a dictionary whose one key is kNullKey. So that no dictionary of the
// caller's can look like it, every key that begins with kEscape gets one more kEscape
// in front on the wire, and a wire key that begins with a single kEscape is only ever
// kNullKey.
constexpr char kEscape = '$';
constexpr std::string_view kNullKey = "$null";

PropertyValue toWire(const PropertyValue& value) {
  switch (value.type()) {
    case PropertyValue::Type::Null:
      return PropertyValue::Dictionary{{std::string(kNullKey), true}};
    case PropertyValue::Type::Array: {
      PropertyValue::Array array;
      array.reserve(value.asArray()->size());
      for (const PropertyValue& element : *value.asArray()) array.push_back(toWire(element));
      return array;
    }
    case PropertyValue::Type::Dictionary: {
      PropertyValue::Dictionary dictionary;
      for (const auto& [key, element] : *value.asDictionary()) {
        std::string wireKey = key.starts_with(kEscape) ? kEscape + key : key;
        dictionary.emplace(std::move(wireKey), toWire(element));
      }
      return dictionary;
    }
    default:
      return value;
  }
}

std::optional<PropertyValue> fromWire(const PropertyValue& value) {
  switch (value.type()) {
    case PropertyValue::Type::Array: {
      PropertyValue::Array array;
      array.reserve(value.asArray()->size());
      for (const PropertyValue& element : *value.asArray()) {
        auto plain = fromWire(element);
        if (!plain) return std::nullopt;
        array.push_back(std::move(*plain));
      }
      return array;
    }
    case PropertyValue::Type::Dictionary: {
      const PropertyValue::Dictionary& wire = *value.asDictionary();
      if (wire.size() == 1 && wire.begin()->first == kNullKey) {
        if (wire.begin()->second != PropertyValue(true)) return std::nullopt;
        return PropertyValue();
      }
      PropertyValue::Dictionary dictionary;
      for (const auto& [key, element] : wire) {
        std::string plainKey = key;
        if (key.starts_with(kEscape)) {
          if (key.size() < 2 || key[1] != kEscape) return std::nullopt;
          plainKey.erase(0, 1);
        }
        auto plain = fromWire(element);
        if (!plain) return std::nullopt;
        dictionary.emplace(std::move(plainKey), std::move(*plain));
      }
      return dictionary;
    }
    default:
      return value;
  }
}

}  // namespace

Result<std::string> Message::encode(const Message& message) {
  PropertyValue::Dictionary envelope;
  if (message.kind == Kind::call) {
    envelope.emplace(kKindKey, kCallKind);
    envelope.emplace(kMethodKey, message.method);
    envelope.emplace(kBodyKey, toWire(message.body));
    if (message.replyId) envelope.emplace(kReplyIdKey, *message.replyId);
  } else {
    if (!message.replyId) return Error::posix(EINVAL);
    envelope.emplace(kKindKey, kReplyKind);
    envelope.emplace(kReplyIdKey, *message.replyId);
    if (message.error) {
      envelope.emplace(kErrorKey, toWire(errorValue(*message.error)));
    } else {
      envelope.emplace(kBodyKey, toWire(message.body));
    }
  }
  auto bytes = PropertyList::serialize(envelope, PropertyList::Format::Binary);
  if (!bytes) return Error::posix(EINVAL);
  return std::move(*bytes);
}

std::optional<Message> Message::decode(std::string_view payload) {
  const auto read = BoundedPropertyListReader(kReadLimits).read(payload);
  if (!read || !read.value().asDictionary()) return std::nullopt;
  const PropertyValue* envelope = &read.value();
  const PropertyValue* kind = envelope->find(kKindKey);
  if (!kind || !kind->asString()) return std::nullopt;

  Message message;
  if (const PropertyValue* replyId = envelope->find(kReplyIdKey)) {
    message.replyId = replyId->asUnsignedInteger();
    if (!message.replyId) return std::nullopt;
  }
  const PropertyValue* body = envelope->find(kBodyKey);
  if (*kind->asString() == kCallKind) {
    const PropertyValue* method = envelope->find(kMethodKey);
    if (!method || !method->asString() || !body) return std::nullopt;
    message.kind = Kind::call;
    message.method = *method->asString();
  } else if (*kind->asString() == kReplyKind) {
    message.kind = Kind::reply;
    const PropertyValue* error = envelope->find(kErrorKey);
    // A reply names its call and carries either a value or an error.
    if (!message.replyId || (body != nullptr) == (error != nullptr)) return std::nullopt;
    if (error) {
      const auto plain = fromWire(*error);
      if (!plain) return std::nullopt;
      message.error = errorFromValue(*plain);
      if (!message.error) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (body) {
    auto plain = fromWire(*body);
    if (!plain) return std::nullopt;
    message.body = std::move(*plain);
  }
  return message;
}

}  // namespace platform::xpc
