#pragma once

#include <sys/types.h>

#include <string>

#include "platform/runtime/Error.h"

namespace platform {

// Creates `path` and every missing folder above it with `mode` (less the umask);
// folders that exist are left as they are. Succeeds when `path` is a folder at the end.
OptionalError createDirectories(const std::string& path, mode_t mode);

// createDirectories for the folder that holds the file at `filePath`.
OptionalError createParentDirectories(const std::string& filePath, mode_t mode);

}  // namespace platform
