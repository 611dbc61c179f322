#include "platform/xpc/Message.h"

#include <cerrno>
#include <string>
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

Error refused(int code, const std::string& why) {
  return Error{Error::kPosixDomain, code, "XPC message too large to send: " + why};
}

// Counts what an envelope carries as a reader of its binary form counts it: every value
// and every dictionary key, a null in its wire form (a dictionary holding true). It
// stops as soon as a limit is passed, so a value far past them costs no more than the
// limits, and nothing is copied into the wire form before it passes.
class WireCount {
 public:
  explicit WireCount(const PropertyListLimits& limits) : limits_(limits) {}

  // `value` under its key in an envelope with `otherEntries` entries beside it, each a
  // key and a plain value.
  OptionalError measure(const PropertyValue& value, std::size_t otherEntries) {
    objects_ = 1 + 2 * otherEntries + 1;
    if (add(value, 2)) return std::nullopt;
    if (tooDeep_) {
      return refused(ELOOP, "nested deeper than " + std::to_string(limits_.maxDepth) + " levels");
    }
    return refused(E2BIG, "more than " + std::to_string(limits_.maxObjects) + " objects");
  }

 private:
  // `value` nested `level` deep, the envelope being level 1.
  bool add(const PropertyValue& value, std::size_t level) {
    const bool isNull = value.type() == PropertyValue::Type::Null;
    if (level + (isNull ? 1 : 0) > limits_.maxDepth) {
      tooDeep_ = true;
      return false;
    }
    objects_ += isNull ? 3 : 1;
    if (objects_ > limits_.maxObjects) return false;
    if (const auto* array = value.asArray()) {
      for (const PropertyValue& element : *array) {
        if (!add(element, level + 1)) return false;
      }
    } else if (const auto* dictionary = value.asDictionary()) {
      for (const auto& [key, element] : *dictionary) {
        if (++objects_ > limits_.maxObjects || !add(element, level + 1)) return false;
      }
    }
    return true;
  }

  const PropertyListLimits& limits_;
  std::size_t objects_ = 0;
  bool tooDeep_ = false;
};

}  // namespace

Result<std::string> Message::encode(const Message& message) {
  if (message.kind == Kind::reply && !message.replyId) return Error::posix(EINVAL);
  // A peer refuses what passes its limits only by ending the connection, so what it
  // would refuse is refused here, where the sender hears why.
  const std::optional<PropertyValue> error = message.error && message.kind == Kind::reply
                                                 ? std::optional(errorValue(*message.error))
                                                 : std::nullopt;
  const PropertyValue& carried = error ? *error : message.body;
  // A call: its kind, method and perhaps its reply id; a reply: its kind and reply id.
  const std::size_t otherEntries = message.kind == Kind::call ? (message.replyId ? 3 : 2) : 2;
  if (auto refusal = WireCount(kReadLimits).measure(carried, otherEntries)) {
    return *std::move(refusal);
  }

  PropertyValue::Dictionary envelope;
  if (message.kind == Kind::call) {
    envelope.emplace(kKindKey, kCallKind);
    envelope.emplace(kMethodKey, message.method);
    envelope.emplace(kBodyKey, toWire(message.body));
    if (message.replyId) envelope.emplace(kReplyIdKey, *message.replyId);
  } else {
    envelope.emplace(kKindKey, kReplyKind);
    envelope.emplace(kReplyIdKey, *message.replyId);
    envelope.emplace(error ? kErrorKey : kBodyKey, toWire(carried));
  }
  auto bytes = PropertyList::serialize(envelope, PropertyList::Format::Binary);
  if (!bytes) return Error::posix(EINVAL);
  if (bytes->size() > kReadLimits.maxBytes) {
    return refused(EMSGSIZE, "more than " + std::to_string(kReadLimits.maxBytes) + " bytes");
  }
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
