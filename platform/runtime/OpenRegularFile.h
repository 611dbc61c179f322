#pragma once

#include <cstddef>
#include <string>

#include "platform/runtime/Errno.h"
#include "platform/runtime/Error.h"

namespace platform {

// Opens `path` for reading with the care readRegularFile takes, and tells its size at
// open: a link in the file's own place is not followed, opening never waits, and only a
// regular file is taken. Errors are POSIX errors: ENOENT for a missing file, ELOOP for a
// link, EINVAL for anything that is not a regular file.
OptionalError openRegularFile(const std::string& path, UniqueFd& fd, std::size_t& size);

}  // namespace platform
