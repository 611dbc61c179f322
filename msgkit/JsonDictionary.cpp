/*
 * Converts messages to and from nlohmann JSON dictionaries through reflection. `encode` walks the
 * present fields and turns each value into JSON with `encodeValue`, calling itself for nested
 * messages. `decode` walks the schema's fields in number order and looks up each field's JSON key.
 * `hasAcceptedKind`, and for lenient schemas `converts`, decide whether a value is taken;
 * `decodeValue` then writes it through `FieldValue` and calls `decode` for nested messages.
 * Leniency comes from the file option of each message's own type, so every nested decode reads it
 * again. `readObject` parses text and insists on an object at the top level.
 */
#include "msgkit/JsonDictionary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "msgkit/Base64.h"
#include "msgkit/EnumText.h"
#include "msgkit/Error.h"
#include "msgkit_options.pb.h"
#include "platform/runtime/Utf8.h"

namespace msgkit {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using nlohmann::json;

// Every conversion failure is invalidData naming the field's JSON key; being noreturn lets
// `required` dereference right after calling it.
[[noreturn]] void unconvertible(const FieldDescriptor& field) {
  throw Error(Error::Kind::invalidData, "Invalid JSON value for \"" + field.json_name() + "\"");
}

// An optional sign, then decimal digits and nothing else, within T's range.
template <typename T>
std::optional<T> integerFromText(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The digit check turns away "", a lone sign, spaces and forms such as "1e3" that from_chars
  // would read only in part.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  // from_chars reports result_out_of_range for digit runs beyond 64 bits, so a magnitude past 2^64
  // - 1 is refused here.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if constexpr (std::is_signed_v<T>) {
    // The negative side reaches one further than the positive: for int64, "-9223372036854775808"
    // gives magnitude 2^63, which equals max + 1 and passes.
    const auto limit =
        static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) return std::nullopt;
    // The subtraction is done in unsigned arithmetic, so negating 2^63 wraps instead of
    // overflowing, and the cast then yields the minimum.
    return negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
  } else {
    // "-0" is accepted for an unsigned type and gives 0.
    if (negative && magnitude != 0) return std::nullopt;
    if (magnitude > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(magnitude);
  }
}

bool isWholeNumber(const json& value) {
  if (value.is_number_integer()) return true;  // signed and unsigned alike
  if (!value.is_number_float()) return false;
  const double d = value.get<double>();
  // For example, 3.0 counts as whole, while 3.5, NaN and infinity do not.
  return std::isfinite(d) && std::trunc(d) == d;
}

// A whole JSON number within T's range.
template <typename T>
std::optional<T> integerFromNumber(const json& value) {
  // Unsigned values are checked first because is_number_integer is also true for them; reading
  // 2^64 - 1 as int64 would wrap it negative.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      return std::nullopt;
    }
    return static_cast<T>(v);
  }
  // This is reached only for floats that `isWholeNumber` admitted, so the cast drops no fraction;
  // 4294967295.0 passes for uint32, 4294967296.0 does not.
  const double d = value.get<double>();
  if (d < static_cast<double>(std::numeric_limits<T>::min()) ||
      d > static_cast<double>(std::numeric_limits<T>::max())) {
    return std::nullopt;
  }
  return static_cast<T>(d);
}

template <typename T>
T required(std::optional<T> converted, const FieldDescriptor& field) {
  // Unwraps a conversion or throws the field's invalidData error.
  if (!converted) unconvertible(field);
  return *converted;
}

// Whether a value already of the field's accepted kind converts to the field's type.
bool converts(const json& value, const FieldDescriptor& field) {
  // Mirrors the checks that `decodeValue` makes, so a lenient decode skips such a value where a
  // strict one would throw. Floating point, Boolean, enumeration and nested message count as
  // converting without a further check.
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT64:
      return integerFromText<std::int64_t>(value.get_ref<const std::string&>()).has_value();
    case FieldDescriptor::CPPTYPE_UINT64:
      return integerFromText<std::uint64_t>(value.get_ref<const std::string&>()).has_value();
    case FieldDescriptor::CPPTYPE_INT32:
      return integerFromNumber<std::int32_t>(value).has_value();
    case FieldDescriptor::CPPTYPE_UINT32:
      return integerFromNumber<std::uint32_t>(value).has_value();
    case FieldDescriptor::CPPTYPE_STRING:
      return field.type() != FieldDescriptor::TYPE_BYTES ||
             Base64::decode(value.get_ref<const std::string&>()).has_value();
    default:
      return true;
  }
}

bool skipsUnconvertible(const Message& message) {
  // The option is read from the file that declares the message's type.
  return message.GetDescriptor()->file()->options().GetExtension(msgkit::json_skips_unconvertible);
}

// Text from the wire is not checked for UTF-8. The dictionary holds it as the JSON
// writer's replacing mode writes it, every invalid byte as U+FFFD, so that any writer
// can write the dictionary out.
json textValue(const std::string& text) {
  // Valid text passes as is. Otherwise it is dumped in replace mode and parsed back, giving a
  // string with U+FFFD in place of each invalid byte.
  if (platform::isValidUtf8(text)) return json(text);
  return json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace));
}

std::vector<const FieldDescriptor*> fieldsByNumber(const google::protobuf::Descriptor& type) {
  std::vector<const FieldDescriptor*> fields;
  for (int i = 0; i < type.field_count(); ++i) fields.push_back(type.field(i));
  // A type's fields come in declaration order; sorting gives the field-number order that `decode`
  // promises.
  std::sort(fields.begin(), fields.end(),
            [](const auto* a, const auto* b) { return a->number() < b->number(); });
  return fields;
}

}  // namespace

json JsonDictionary::encode(const Message& message) {
  // IsInitialized also looks into nested messages, so a missing required field at any depth throws
  // before any output.
  if (!message.IsInitialized()) throw Error::uninitializedMessage();
  std::vector<const FieldDescriptor*> fields;
  // Only set fields and non-empty lists are listed, so an empty list gets no entry.
  message.GetReflection()->ListFields(message, &fields);  // present fields, by number
  json dictionary = json::object();
  for (const FieldDescriptor* field : fields) {
    if (!field->is_repeated()) {
      dictionary[field->json_name()] = encodeValue(FieldValue::read(message, *field));
      continue;
    }
    json list = json::array();
    FieldValue::forEach(message, *field, [&list](const FieldValue::Value& value, int) {
      list.push_back(encodeValue(value));
    });
    dictionary[field->json_name()] = std::move(list);
  }
  return dictionary;
}

json JsonDictionary::encodeValue(const FieldValue::Value& value) {
  // 64-bit integers become decimal text, so values beyond a double's 53-bit precision keep every
  // digit.
  return std::visit(
      Overloaded{
          [](std::int64_t v) { return json(std::to_string(v)); },
          [](std::uint64_t v) { return json(std::to_string(v)); },
          [](const google::protobuf::EnumValueDescriptor* v) { return json(v->name()); },
          [](const FieldValue::Text& v) { return textValue(v.value); },
          [](const FieldValue::Bytes& v) { return json(Base64::encode(v.value)); },
          [](const Message* v) { return encode(*v); },
          [](auto v) { return json(v); },  // 32-bit integers, Booleans, floating point
      },
      value);
}

void JsonDictionary::decode(const json& dictionary, Message& message) {
  // Read once for this message; nested messages reach `decode` again through `decodeValue` and
  // read their own option.
  const bool lenient = skipsUnconvertible(message);
  if (!dictionary.is_object()) {
    if (lenient) return;
    throw Error(Error::Kind::invalidData, Error::kInvalidJsonData);
  }
  // A value of the wrong kind is always skipped; in lenient mode an unconvertible one is skipped
  // too, so `required` cannot throw for it later.
  const auto taken = [lenient](const json& value, const FieldDescriptor& field) {
    return hasAcceptedKind(value, field) && (!lenient || converts(value, field));
  };
  // Only keys of schema fields are looked up, so other keys are ignored.
  for (const FieldDescriptor* field : fieldsByNumber(*message.GetDescriptor())) {
    const auto entry = dictionary.find(field->json_name());
    if (entry == dictionary.end()) continue;
    if (!field->is_repeated()) {
      if (taken(*entry, *field)) decodeValue(*entry, message, *field);
      continue;
    }
    // A list is taken only when every element is.
    if (!entry->is_array() || !std::all_of(entry->begin(), entry->end(),
                                           [&](const json& v) { return taken(v, *field); })) {
      continue;
    }
    // Elements are appended, so a list already in `message` would grow.
    for (const json& element : *entry) decodeValue(element, message, *field);
  }
}

bool JsonDictionary::hasAcceptedKind(const json& value, const FieldDescriptor& field) {
  // The declared field type alone picks the accepted JSON kind; groups are never accepted.
  switch (field.type()) {
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_SINT64:
    case FieldDescriptor::TYPE_SFIXED64:
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_ENUM:
      return value.is_string();
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_FIXED32:
      return isWholeNumber(value);
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_DOUBLE:
      return value.is_number();
    case FieldDescriptor::TYPE_BOOL:
      return value.is_boolean();
    case FieldDescriptor::TYPE_MESSAGE:
      return value.is_object();
    case FieldDescriptor::TYPE_GROUP:
      return false;
  }
  return false;
}

void JsonDictionary::decodeValue(const json& value, Message& message,
                                 const FieldDescriptor& field) {
  // Callers reach this only after `hasAcceptedKind`, so the string accesses below always find a
  // string.
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT64:
      return FieldValue::write(
          message, field,
          required(integerFromText<std::int64_t>(value.get_ref<const std::string&>()), field));
    case FieldDescriptor::CPPTYPE_UINT64:
      return FieldValue::write(
          message, field,
          required(integerFromText<std::uint64_t>(value.get_ref<const std::string&>()), field));
    case FieldDescriptor::CPPTYPE_INT32:
      return FieldValue::write(message, field,
                               required(integerFromNumber<std::int32_t>(value), field));
    case FieldDescriptor::CPPTYPE_UINT32:
      return FieldValue::write(message, field,
                               required(integerFromNumber<std::uint32_t>(value), field));
    case FieldDescriptor::CPPTYPE_FLOAT:
      // The JSON number is narrowed to float.
      return FieldValue::write(message, field, value.get<float>());
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return FieldValue::write(message, field, value.get<double>());
    case FieldDescriptor::CPPTYPE_BOOL:
      return FieldValue::write(message, field, value.get<bool>());
    case FieldDescriptor::CPPTYPE_ENUM:
      return FieldValue::writeEnum(
          message, field,
          EnumText::fromSchemaName(*field.enum_type(), value.get_ref<const std::string&>())
              .number());
    case FieldDescriptor::CPPTYPE_STRING:
      if (field.type() == FieldDescriptor::TYPE_BYTES) {
        return FieldValue::write(
            message, field, required(Base64::decode(value.get_ref<const std::string&>()), field));
      }
      return FieldValue::write(message, field, value.get<std::string>());
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      // Marks a singular field present or appends a list element, then fills it recursively.
      Message& nested = FieldValue::writeMessage(message, field);
      decode(value, nested);
      // Required fields of the nested message are checked once it is filled; lenient mode does not
      // skip this check.
      if (!nested.IsInitialized()) throw Error::uninitializedMessage();
      return;
    }
  }
}

json JsonDictionary::readObject(std::string_view data) {
  json value;
  try {
    // Parses the whole of `data` as a single JSON text.
    value = json::parse(data.begin(), data.end());
  } catch (const json::exception& error) {  // a syntax error, or a number out of range
    throw Error(Error::Kind::jsonSyntax, error.what());
  }
  // The reader takes standard JSON text, whose top level is an object or an array; a
  // lone value is a failure of its own, not text of the wrong shape.
  if (!value.is_object() && !value.is_array()) {
    throw Error(Error::Kind::jsonSyntax, "JSON text must start with an object or an array");
  }
  if (!value.is_object()) throw Error(Error::Kind::invalidData, Error::kInvalidJsonData);
  return value;
}

}  // namespace msgkit
