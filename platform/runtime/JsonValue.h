#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/PropertyValue.h"

namespace platform {

// JSON text to property values and back: objects become dictionaries, arrays arrays,
// numbers integers when they are whole and fit, reals otherwise, null the null value.
// Nothing when the text is not JSON.
std::optional<PropertyValue> propertyValueFromJson(std::string_view text);

// Data and dates have no JSON form; they are written as null. Invalid UTF-8 in texts is
// replaced rather than failing the whole document.
std::string jsonFromPropertyValue(const PropertyValue& value);

}  // namespace platform
