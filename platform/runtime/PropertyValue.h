#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/runtime/Clock.h"

namespace platform {

// One value of the property-list family: what user defaults, bundle information,
// notification user information and error user information hold. A default-made value
// is null: it stands for "nothing" and cannot be written to a property-list file.
class PropertyValue {
 public:
  using Data = std::vector<std::uint8_t>;
  using Date = Clock::WallTime;
  using Array = std::vector<PropertyValue>;
  using Dictionary = std::map<std::string, PropertyValue, std::less<>>;

  enum class Type { Null, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };

  PropertyValue() = default;
  PropertyValue(bool value) : storage_(value) {}
  template <typename Integer>
  requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>)
      PropertyValue(Integer value)
      : storage_(integerStorage(value)) {}
  PropertyValue(double value) : storage_(value) {}
  PropertyValue(const char* value) : storage_(std::string(value)) {}
  PropertyValue(std::string_view value) : storage_(std::string(value)) {}
  PropertyValue(std::string value) : storage_(std::move(value)) {}
  PropertyValue(Data value) : storage_(std::move(value)) {}
  PropertyValue(Date value) : storage_(value) {}
  PropertyValue(Array value) : storage_(std::move(value)) {}
  PropertyValue(Dictionary value) : storage_(std::move(value)) {}

  Type type() const {
    if (std::holds_alternative<std::uint64_t>(storage_)) return Type::Integer;
    return static_cast<Type>(storage_.index());
  }
  bool isNull() const { return type() == Type::Null; }

  // Typed reads: a value of another type reads as nothing. A real accepts an integer,
  // since both are numbers to the writer of a settings file; an integer accepts no real.
  std::optional<bool> asBool() const;
  // An integer above the signed 64-bit range reads as nothing here and as itself from
  // asUnsignedInteger(); a negative one reads as nothing there.
  std::optional<std::int64_t> asInteger() const;
  std::optional<std::uint64_t> asUnsignedInteger() const;
  std::optional<double> asReal() const;
  std::optional<Date> asDate() const;
  const std::string* asString() const { return std::get_if<std::string>(&storage_); }
  const Data* asData() const { return std::get_if<Data>(&storage_); }
  const Array* asArray() const { return std::get_if<Array>(&storage_); }
  const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&storage_); }

  // The entry `key` of a dictionary; nothing for a missing key or a value that is not
  // a dictionary.
  const PropertyValue* find(std::string_view key) const;

  // A readable rendering for log lines and error texts (strings unquoted at top level).
  std::string description() const;

  bool operator==(const PropertyValue& other) const = default;

 private:
  // Integers that fit 64 signed bits are held as such, larger ones unsigned, so that
  // every integer has exactly one form and a file's unsigned value is written back
  // unchanged.
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, Data, Date,
                               Array, Dictionary, std::uint64_t>;

  template <typename Integer>
  static Storage integerStorage(Integer value) {
    if constexpr (std::is_unsigned_v<Integer>) {
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::uint64_t>(value);
      }
    }
    return static_cast<std::int64_t>(value);
  }

  Storage storage_;
};

}  // namespace platform
