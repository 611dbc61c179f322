#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/generated_enum_reflection.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace msgkit {

// The text forms of a generated enumeration. Each case has a schema name (the value
// name as the schema spells it, "MINMAX" or "IsWAN") and a case name ("minmax",
// "isWan"); its description form is a full stop followed by the case name.
class EnumText {
 public:
  static std::string caseName(const google::protobuf::EnumValueDescriptor& value);
  static std::string description(const google::protobuf::EnumValueDescriptor& value);
  // Exact, case-sensitive comparison with each schema name in declaration order;
  // throws Error "Conversion String to Enum has failed." when none matches.
  static const google::protobuf::EnumValueDescriptor& fromSchemaName(
      const google::protobuf::EnumDescriptor& type, std::string_view text);
  // The case name that a schema name gives without an explicit one: split at
  // underscores, first piece in lower case, every further piece capitalised.
  static std::string derivedCaseName(std::string_view schemaName);
};

template <class E>
concept GeneratedEnum = google::protobuf::is_proto_enum<E>::value;

// Whether the enumeration offers the schema-name text form; the schema's generated
// code specialises it for the enumerations of schemas with the JSON form.
template <class E>
struct HasSchemaNames : std::false_type {};

template <GeneratedEnum E>
std::string description(E value) {
  const auto* found = google::protobuf::GetEnumDescriptor<E>()->FindValueByNumber(value);
  // Only a cast can put a number that names no case into the type.
  return found != nullptr ? EnumText::description(*found) : "." + std::to_string(value);
}

template <GeneratedEnum E>
std::string debugDescription(E value) {
  return description(value);
}

// The case with this number, or nothing.
template <GeneratedEnum E>
std::optional<E> fromNumber(std::int32_t number) {
  if (google::protobuf::GetEnumDescriptor<E>()->FindValueByNumber(number) == nullptr) {
    return std::nullopt;
  }
  return static_cast<E>(number);
}

template <GeneratedEnum E>
requires HasSchemaNames<E>::value std::string toSchemaName(E value) {
  const auto* found = google::protobuf::GetEnumDescriptor<E>()->FindValueByNumber(value);
  return found != nullptr ? found->name() : std::to_string(value);
}

template <GeneratedEnum E>
requires HasSchemaNames<E>::value E fromSchemaName(std::string_view text) {
  return static_cast<E>(
      EnumText::fromSchemaName(*google::protobuf::GetEnumDescriptor<E>(), text).number());
}

// The schema-name form under the names that schemas with dictionary names use.
template <GeneratedEnum E>
requires HasSchemaNames<E>::value std::string toString(E value) { return toSchemaName(value); }

template <GeneratedEnum E>
requires HasSchemaNames<E>::value E fromString(std::string_view text) {
  return fromSchemaName<E>(text);
}

}  // namespace msgkit
