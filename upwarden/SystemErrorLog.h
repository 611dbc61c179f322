#pragma once

namespace upwarden {

// Logs `format` at error level, completed with the text and the number of the last
// system error: `format` takes one %s and then one %d.
void logSystemError(const char* format);

}  // namespace upwarden
