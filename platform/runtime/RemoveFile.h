#pragma once

#include <string>

#include "platform/runtime/Error.h"

namespace platform {

// Removes the entry at `path` when it is anything but a folder (a link goes, not what it
// points to). A path where nothing is counts as removed.
OptionalError removeFile(const std::string& path);

}  // namespace platform
