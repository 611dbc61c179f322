/*
 * Looks up fields by string_view through the map's transparent comparator. Only the null property
 * value counts as null, so an object never does. An object is narrowed to a kind by exact match.
 */
#include "platform/archive/ArchiveValue.h"

namespace platform {

const ArchiveValue* ArchiveValue::Object::field(std::string_view key) const {
  const auto found = fields.find(key);
  return found == fields.end() ? nullptr : &found->second;
}

bool ArchiveValue::Object::operator==(const Object& other) const {
  return kind == other.kind && fields == other.fields;
}

bool ArchiveValue::isNull() const {
  const PropertyValue* property = asProperty();
  return property != nullptr && property->isNull();
}

const ArchiveValue::Object* ArchiveValue::asObject(std::string_view kind) const {
  const Object* object = asObject();
  return object != nullptr && object->kind == kind ? object : nullptr;
}

}  // namespace platform
