#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/PropertyValue.h"

namespace platform::herrik2 {

// One downloaded configuration: its id, name and version, the A/B tests (test name to
// variant) and its sections of named entries.
struct Properties {
  std::int64_t id = 0;
  std::string name;
  std::int64_t version = 0;
  std::map<std::string, std::string> abTests;
  PropertyValue::Dictionary sections;

  // The document the service sends:
  // {"id": 1, "name": "…", "version": 2, "abTests": {…}, "sections": {"Common": {…}}}.
  // Nothing unless it is an object with "sections" an object; A/B tests that are not texts
  // are left out.
  static std::optional<Properties> fromJson(std::string_view text);

  // The entry `field` of `section` as a dictionary; nothing when either is missing or the
  // value has another type.
  std::optional<PropertyValue::Dictionary> dictionary(std::string_view section,
                                                      std::string_view field) const;
  // The section itself as a dictionary.
  std::optional<PropertyValue::Dictionary> section(std::string_view name) const;
};

}  // namespace platform::herrik2
