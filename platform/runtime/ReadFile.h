#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/runtime/Error.h"

namespace platform {

// The whole contents of a regular file; nothing when it cannot be opened or read.
std::optional<std::string> readFile(const std::string& path);

// Reads a settings or state file whose folder another program might tamper with, into
// `contents`. A link in the file's own place is not followed, opening never waits (a
// FIFO there is refused rather than waited on), only a regular file is read, and a
// file longer than `maxBytes` is refused rather than read in part. Errors are POSIX
// errors: ENOENT for a missing file, ELOOP for a link, EINVAL for anything that is not
// a regular file, EFBIG for one over the limit. On error `contents` is empty.
OptionalError readRegularFile(const std::string& path, std::size_t maxBytes, std::string& contents);

// readRegularFile for a file of this process's user in that user's own folder: a link in
// the file's place is followed to a regular file of this user, as openOwnRegularFile
// tells, whose errors it returns. Opening never waits and the limit holds as above.
OptionalError readOwnRegularFile(const std::string& path, std::size_t maxBytes,
                                 std::string& contents);

}  // namespace platform
