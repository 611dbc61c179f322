#pragma once

#include "platform/runtime/Error.h"

namespace upwarden {

// Logs `format` at error level, completed with the system's text for the errno that
// `error` carries and that number: `format` takes one %s and then one %d.
void logSystemError(const char* format, const platform::Error& error);

}  // namespace upwarden
