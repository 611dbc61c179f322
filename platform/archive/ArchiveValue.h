#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "platform/runtime/PropertyValue.h"

namespace platform {

// What a keyed archive holds: a property-list value, or an object of a named kind whose
// fields are archive values in their turn. A default-made value is the null property
// value, which stands for an absent object.
class ArchiveValue {
 public:
  using Fields = std::map<std::string, ArchiveValue, std::less<>>;

  struct Object {
    std::string kind;
    Fields fields{};

    // The field under `key`; nothing when there is none.
    const ArchiveValue* field(std::string_view key) const;

    bool operator==(const Object& other) const;
  };

  ArchiveValue() = default;
  ArchiveValue(PropertyValue value) : storage_(std::move(value)) {}
  ArchiveValue(Object object) : storage_(std::move(object)) {}

  bool isNull() const;
  // Nothing when the value is an object, and the other way round.
  const PropertyValue* asProperty() const { return std::get_if<PropertyValue>(&storage_); }
  const Object* asObject() const { return std::get_if<Object>(&storage_); }
  // The object when it is one of `kind`.
  const Object* asObject(std::string_view kind) const;

  bool operator==(const ArchiveValue& other) const = default;

 private:
  std::variant<PropertyValue, Object> storage_;
};

}  // namespace platform
