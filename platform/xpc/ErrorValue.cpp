/*
 * Converts an Error to and from a PropertyValue dictionary, recursing through the underlying chain
 * in both directions. errorValue always writes domain and code and writes the other entries only
 * when they are set. errorFromValue reverses this and rejects the whole value when any entry that
 * is present has the wrong type, so a malformed nested error makes the outer one fail too.
 */
#include "platform/xpc/ErrorValue.h"

#include <memory>
#include <string>

namespace platform::xpc {
namespace {

constexpr const char* kDomainKey = "domain";
constexpr const char* kCodeKey = "code";
constexpr const char* kDescriptionKey = "description";
constexpr const char* kUserInfoKey = "userInfo";
constexpr const char* kUnderlyingKey = "underlying";

}  // namespace

PropertyValue errorValue(const Error& error) {
  PropertyValue::Dictionary dictionary{
      {kDomainKey, error.domain},
      {kCodeKey, static_cast<std::int64_t>(error.code)},
  };
  if (!error.description.empty()) dictionary.emplace(kDescriptionKey, error.description);
  if (!error.userInfo.empty()) dictionary.emplace(kUserInfoKey, error.userInfo);
  if (error.underlying) dictionary.emplace(kUnderlyingKey, errorValue(*error.underlying));
  return dictionary;
}

std::optional<Error> errorFromValue(const PropertyValue& value) {
  if (!value.asDictionary()) return std::nullopt;
  const PropertyValue* domain = value.find(kDomainKey);
  const PropertyValue* code = value.find(kCodeKey);
  // Domain must be a string and code an integer; keys other than the five known ones are ignored.
  if (!domain || !domain->asString() || !code) return std::nullopt;
  const auto number = code->asInteger();
  if (!number) return std::nullopt;

  // The 64-bit integer is narrowed back to long, the type errorValue widened it from.
  Error error{*domain->asString(), static_cast<long>(*number)};
  if (const PropertyValue* description = value.find(kDescriptionKey)) {
    if (!description->asString()) return std::nullopt;
    error.description = *description->asString();
  }
  if (const PropertyValue* userInfo = value.find(kUserInfoKey)) {
    if (!userInfo->asDictionary()) return std::nullopt;
    error.userInfo = *userInfo->asDictionary();
  }
  if (const PropertyValue* underlying = value.find(kUnderlyingKey)) {
    // A malformed underlying error rejects this level as well, not just the nested entry.
    auto inner = errorFromValue(*underlying);
    if (!inner) return std::nullopt;
    error.underlying = std::make_shared<const Error>(std::move(*inner));
  }
  return error;
}

}  // namespace platform::xpc
