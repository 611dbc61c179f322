#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"

namespace platform {

// Reads and writes property-list files (XML and binary) for the stand-ins and the
// programs. Node kinds that have no PropertyValue (keyed archives' UIDs) make the
// whole input unreadable rather than silently dropped.
class PropertyList {
 public:
  enum class Format { Xml, Binary };

  // Parses XML or binary bytes (told apart by their header); nothing for bytes that
  // are not a property list.
  static std::optional<PropertyValue> parse(std::string_view bytes);
  // Nothing when the value holds a null, which no property-list format can carry.
  static std::optional<std::string> serialize(const PropertyValue& value, Format format);

  // A missing, unreadable or malformed file reads as nothing.
  static std::optional<PropertyValue> readFile(const std::string& path);
  static OptionalError writeFile(const std::string& path, const PropertyValue& value, Format format,
                                 mode_t mode);
};

}  // namespace platform
