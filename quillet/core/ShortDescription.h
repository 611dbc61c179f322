#pragma once

#include <string>

#include "platform/runtime/Error.h"

namespace quillet {

// The error's full description without the address it failed on and without its
// underlying error: a compact text for logs and connection events.
std::string shortDescription(const platform::Error& error);

}  // namespace quillet
