/*
 * Converts Error values to and from archive objects of kind Error, and from those to bytes through
 * KeyedArchive. Writing emits all five fields, with the underlying error nested recursively or set
 * to null. Reading demands a text domain and an integer code, type-checks the optional fields, and
 * rebuilds the underlying chain recursively.
 */
#include "platform/archive/ErrorArchive.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/archive/KeyedArchive.h"

namespace platform {
namespace {

constexpr const char* kDomainKey = "domain";
constexpr const char* kCodeKey = "code";
constexpr const char* kDescriptionKey = "description";
constexpr const char* kUserInfoKey = "userInfo";
constexpr const char* kUnderlyingKey = "underlying";

// Whether none of the fields that hold property values holds an object instead.
bool propertiesWhereExpected(const ArchiveValue::Object& object) {
  // Underlying is left out because it may be an object.
  for (const char* key : {kDomainKey, kCodeKey, kDescriptionKey, kUserInfoKey}) {
    const ArchiveValue* field = object.field(key);
    // A missing field passes; only an object where a property belongs fails.
    if (field != nullptr && field->asObject() != nullptr) return false;
  }
  return true;
}

// The property value under `key`; nothing for a missing field.
const PropertyValue* property(const ArchiveValue::Object& object, std::string_view key) {
  const ArchiveValue* field = object.field(key);
  return field != nullptr ? field->asProperty() : nullptr;
}

}  // namespace

ArchiveValue::Object ErrorArchive::object(const Error& error) {
  ArchiveValue::Object archived{std::string(kKind)};
  archived.fields.emplace(kDomainKey, PropertyValue(error.domain));
  // Widened to 64 bits for the archive's integer form; reading narrows it back to long.
  archived.fields.emplace(kCodeKey, PropertyValue(static_cast<std::int64_t>(error.code)));
  archived.fields.emplace(kDescriptionKey, PropertyValue(error.description));
  archived.fields.emplace(kUserInfoKey, PropertyValue(error.userInfo));
  archived.fields.emplace(
      kUnderlyingKey, error.underlying ? ArchiveValue(object(*error.underlying)) : ArchiveValue());
  return archived;
}

std::optional<Error> ErrorArchive::fromObject(const ArchiveValue& value) {
  const ArchiveValue::Object* object = value.asObject(kKind);
  if (object == nullptr || !propertiesWhereExpected(*object)) return std::nullopt;
  const PropertyValue* domain = property(*object, kDomainKey);
  const PropertyValue* code = property(*object, kCodeKey);
  // Code must be an integer that asInteger returns; the writer's branch shows that values above
  // the signed 64-bit range have none, so they fail here.
  if (domain == nullptr || domain->asString() == nullptr || code == nullptr || !code->asInteger()) {
    return std::nullopt;
  }
  Error error{*domain->asString(), static_cast<long>(*code->asInteger())};

  if (const PropertyValue* description = property(*object, kDescriptionKey)) {
    if (description->asString() == nullptr) return std::nullopt;
    error.description = *description->asString();
  }
  if (const PropertyValue* userInfo = property(*object, kUserInfoKey)) {
    if (userInfo->asDictionary() == nullptr) return std::nullopt;
    error.userInfo = *userInfo->asDictionary();
  }
  if (const ArchiveValue* underlying = object->field(kUnderlyingKey);
      underlying != nullptr && !underlying->isNull()) {
    auto inner = fromObject(*underlying);
    if (!inner) return std::nullopt;
    // Each nesting level is a recursive call, bounded by the decoder's depth limit.
    error.underlying = std::make_shared<const Error>(std::move(*inner));
  }
  return error;
}

std::optional<std::string> ErrorArchive::archive(const Error& error) {
  return KeyedArchive::encode(object(error));
}

std::optional<Error> ErrorArchive::unarchive(std::string_view bytes) {
  // Only Error is allowed as an object kind, so nested objects of any other kind fail while
  // decoding.
  const auto value = KeyedArchive::decode(bytes, {kKind});
  if (!value) return std::nullopt;
  return fromObject(*value);
}

}  // namespace platform
