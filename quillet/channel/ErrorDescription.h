#pragma once

#include <string>

#include "platform/runtime/Error.h"

namespace quillet {

// The text a log line shows for an error: its own description, or its full form
// (domain and code) when it has none, so that no failure logs as an empty text.
std::string errorDescription(const platform::Error& error);

}  // namespace quillet
