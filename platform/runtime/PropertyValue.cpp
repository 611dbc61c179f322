/*
 * Renders property values as text for logs. describe() walks a value recursively into one output
 * string, quoting strings only below the top level, and describeDate() prints dates in UTC to
 * whole seconds. The typed readers return a copy or pointer only for a matching variant
 * alternative, with two exceptions: integers widen to reals, and non-negative signed integers read
 * as unsigned.
 */
#include "platform/runtime/PropertyValue.h"

#include <cinttypes>
#include <ctime>

#include "platform/runtime/Format.h"

namespace platform {
namespace {

std::string describeDate(PropertyValue::Date date) {
  // The date is cast to the system clock's duration and then to time_t, so fractions of a second
  // are dropped from the text.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(date));
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  // The pattern fills 25 characters for a four-digit year, so 32 bytes leave room for the
  // terminator.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return text;
}

// `nested` is false only for the value passed in by description(); every element and dictionary
// value below it is described with true, so only nested strings get quotes.
void describe(const PropertyValue& value, bool nested, std::string& out) {
  switch (value.type()) {
    case PropertyValue::Type::Null:
      out += "(null)";
      return;
    case PropertyValue::Type::Boolean:
      out += *value.asBool() ? "1" : "0";
      return;
    case PropertyValue::Type::Integer:
      // asInteger() fails only for values held unsigned above the signed range, so the fallback
      // prints, say, 9223372036854775808 without a sign.
      if (const auto signedValue = value.asInteger()) {
        out += format("%" PRId64, *signedValue);
      } else {
        out += format("%" PRIu64, *value.asUnsignedInteger());
      }
      return;
    case PropertyValue::Type::Real:
      // %g keeps short output, e.g. 0.1 as "0.1" and 1e20 as "1e+20".
      out += format("%g", *value.asReal());
      return;
    case PropertyValue::Type::String:
      out += nested ? "\"" + *value.asString() + "\"" : *value.asString();
      return;
    case PropertyValue::Type::Data:
      // Bytes are never printed, only their count, e.g. "{length = 3}".
      out += format("{length = %zu}", value.asData()->size());
      return;
    case PropertyValue::Type::Date:
      out += describeDate(*value.asDate());
      return;
    case PropertyValue::Type::Array: {
      out += "(";
      const char* separator = "";
      for (const PropertyValue& element : *value.asArray()) {
        out += separator;
        describe(element, true, out);
        separator = ", ";
      }
      out += ")";
      return;
    }
    case PropertyValue::Type::Dictionary: {
      out += "{";
      const char* separator = "";
      // Entries come in the map's key order; keys are never quoted, so {a = 1; b = "x"}.
      for (const auto& [key, element] : *value.asDictionary()) {
        out += separator;
        out += key + " = ";
        describe(element, true, out);
        separator = "; ";
      }
      out += "}";
      return;
    }
  }
}

}  // namespace

std::optional<bool> PropertyValue::asBool() const {
  if (const bool* value = std::get_if<bool>(&storage_)) return *value;
  return std::nullopt;
}

std::optional<std::int64_t> PropertyValue::asInteger() const {
  if (const std::int64_t* value = std::get_if<std::int64_t>(&storage_)) return *value;
  return std::nullopt;
}

std::optional<std::uint64_t> PropertyValue::asUnsignedInteger() const {
  if (const std::uint64_t* value = std::get_if<std::uint64_t>(&storage_)) return *value;
  // A signed value that is not negative also reads as unsigned; -1 gives nothing rather than
  // wrapping.
  const std::int64_t* value = std::get_if<std::int64_t>(&storage_);
  if (!value || *value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

std::optional<double> PropertyValue::asReal() const {
  if (const double* value = std::get_if<double>(&storage_)) return *value;
  // Integers convert to double, which rounds values beyond 2^53.
  if (const std::int64_t* value = std::get_if<std::int64_t>(&storage_)) {
    return static_cast<double>(*value);
  }
  if (const std::uint64_t* value = std::get_if<std::uint64_t>(&storage_)) {
    return static_cast<double>(*value);
  }
  return std::nullopt;
}

std::optional<PropertyValue::Date> PropertyValue::asDate() const {
  if (const Date* value = std::get_if<Date>(&storage_)) return *value;
  return std::nullopt;
}

const PropertyValue* PropertyValue::find(std::string_view key) const {
  const Dictionary* dictionary = asDictionary();
  if (!dictionary) return nullptr;
  // The map's transparent comparator lets a string_view key be looked up without building a
  // std::string.
  const auto found = dictionary->find(key);
  return found == dictionary->end() ? nullptr : &found->second;
}

std::string PropertyValue::description() const {
  std::string out;
  describe(*this, false, out);
  return out;
}

}  // namespace platform
