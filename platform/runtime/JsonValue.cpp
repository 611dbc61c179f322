/*
 * Converts between JSON text and PropertyValue trees, using nlohmann::json as the form in between.
 * propertyValueFromJson parses without exceptions and then walks the parsed tree with fromJson.
 * jsonFromPropertyValue builds a json tree with toJson and writes it out compactly. Both walks
 * recurse once for each level of nesting.
 */
#include "platform/runtime/JsonValue.h"

#include <nlohmann/json.hpp>

namespace platform {
namespace {

using Json = nlohmann::json;

PropertyValue fromJson(const Json& json) {
  switch (json.type()) {
    case Json::value_t::object: {
      PropertyValue::Dictionary dictionary;
      for (const auto& [key, value] : json.items()) dictionary.emplace(key, fromJson(value));
      return PropertyValue(std::move(dictionary));
    }
    case Json::value_t::array: {
      PropertyValue::Array array;
      array.reserve(json.size());
      for (const auto& value : json) array.push_back(fromJson(value));
      return PropertyValue(std::move(array));
    }
    case Json::value_t::string:
      return PropertyValue(json.get<std::string>());
    case Json::value_t::boolean:
      return PropertyValue(json.get<bool>());
    case Json::value_t::number_integer:
      return PropertyValue(json.get<std::int64_t>());
    // Unsigned numbers are those above INT64_MAX or ones the parser read as unsigned. Up to
    // INT64_MAX they stay integers; 18446744073709551615, for example, becomes a double, which
    // keeps only about 53 bits of precision.
    case Json::value_t::number_unsigned: {
      const auto value = json.get<std::uint64_t>();
      if (value <= static_cast<std::uint64_t>(INT64_MAX)) {
        return PropertyValue(static_cast<std::int64_t>(value));
      }
      return PropertyValue(static_cast<double>(value));
    }
    case Json::value_t::number_float:
      return PropertyValue(json.get<double>());
    // Null and any other JSON type yield the default PropertyValue.
    default:
      return PropertyValue();
  }
}

Json toJson(const PropertyValue& value) {
  switch (value.type()) {
    case PropertyValue::Type::Boolean:
      return *value.asBool();
    case PropertyValue::Type::Integer:
      return *value.asInteger();
    case PropertyValue::Type::Real:
      return *value.asReal();
    case PropertyValue::Type::String:
      return *value.asString();
    case PropertyValue::Type::Array: {
      Json array = Json::array();
      for (const PropertyValue& element : *value.asArray()) array.push_back(toJson(element));
      return array;
    }
    case PropertyValue::Type::Dictionary: {
      Json object = Json::object();
      for (const auto& [key, element] : *value.asDictionary()) object[key] = toJson(element);
      return object;
    }
    // Any other type, the default value included, is written as JSON null.
    default:
      return nullptr;
  }
}

}  // namespace

std::optional<PropertyValue> propertyValueFromJson(std::string_view text) {
  // The false argument turns off exceptions, so invalid text gives a discarded value, checked
  // next.
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return fromJson(json);
}

std::string jsonFromPropertyValue(const PropertyValue& value) {
  // An indent of -1 writes everything on one line. ensure_ascii false leaves non-ASCII UTF-8 as it
  // is, and replace puts U+FFFD for invalid bytes instead of throwing.
  return toJson(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace platform
