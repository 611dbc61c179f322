#pragma once

#include <optional>

#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"

namespace platform::xpc {

// How an error crosses a connection: a dictionary with "domain" (string), "code"
// (integer) and, when they are not empty, "description" (string), "userInfo"
// (dictionary) and "underlying" (the same form again).
PropertyValue errorValue(const Error& error);

// The error `value` carries; nothing when it is not in the form above.
std::optional<Error> errorFromValue(const PropertyValue& value);

}  // namespace platform::xpc
