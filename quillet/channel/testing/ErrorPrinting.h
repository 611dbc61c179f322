#pragma once

#include <ostream>

#include "platform/runtime/Error.h"

namespace platform {

// Lets test failures show errors as text.
inline void PrintTo(const Error& error, std::ostream* out) { *out << error.fullDescription(); }

}  // namespace platform
