/*
 * Parses the downloaded JSON document into Properties and reads dictionaries back out of its
 * sections. Only a document that is not an object, or one whose "sections" is missing or not an
 * object, is rejected outright. An id, name or version of another type leaves its default in place
 * (0, empty, 0), and the document still parses.
 */
#include "platform/frameworks/Herrik2/Properties.h"

#include "platform/runtime/JsonValue.h"

namespace platform::herrik2 {

std::optional<Properties> Properties::fromJson(std::string_view text) {
  const auto document = propertyValueFromJson(text);
  if (!document || !document->asDictionary()) return std::nullopt;
  const auto& root = *document->asDictionary();
  const auto sections = root.find("sections");
  if (sections == root.end() || !sections->second.asDictionary()) return std::nullopt;
  Properties properties;
  properties.sections = *sections->second.asDictionary();
  if (const auto id = root.find("id"); id != root.end() && id->second.asInteger()) {
    properties.id = *id->second.asInteger();
  }
  if (const auto name = root.find("name"); name != root.end() && name->second.asString()) {
    properties.name = *name->second.asString();
  }
  if (const auto version = root.find("version");
      version != root.end() && version->second.asInteger()) {
    properties.version = *version->second.asInteger();
  }
  if (const auto tests = root.find("abTests");
      tests != root.end() && tests->second.asDictionary()) {
    for (const auto& [test, variant] : *tests->second.asDictionary()) {
      // Variants that are not strings are skipped while the rest are kept; in the test, "n":1 is
      // dropped and "a":"A" remains.
      if (variant.asString()) properties.abTests.emplace(test, *variant.asString());
    }
  }
  return properties;
}

// Returns a copy of the section, and returns nothing when the section is missing or is not an
// object.
std::optional<PropertyValue::Dictionary> Properties::section(std::string_view name) const {
  const auto found = sections.find(name);
  if (found == sections.end() || !found->second.asDictionary()) return std::nullopt;
  return *found->second.asDictionary();
}

// Builds on section(), so a missing section and a missing field both give nothing; in the test,
// "Flag":5 gives nothing because its value is not an object.
std::optional<PropertyValue::Dictionary> Properties::dictionary(std::string_view sectionName,
                                                                std::string_view field) const {
  const auto entries = section(sectionName);
  if (!entries) return std::nullopt;
  const auto found = entries->find(field);
  if (found == entries->end() || !found->second.asDictionary()) return std::nullopt;
  return *found->second.asDictionary();
}

}  // namespace platform::herrik2
