#pragma once

#include <cstddef>
#include <string>

#include "platform/runtime/Error.h"

namespace platform {

// Reads the last `maxBytes` of a regular file (all of a shorter one) into `contents`,
// with the care of readRegularFile: no link followed in the file's own place, no wait
// on a FIFO, only a regular file read. `cut` tells whether earlier bytes were left out.
// Errors are POSIX errors: ENOENT for a missing file, ELOOP for a link, EINVAL for
// anything that is not a regular file. On error `contents` is empty.
OptionalError readRegularFileTail(const std::string& path, std::size_t maxBytes,
                                  std::string& contents, bool& cut);

}  // namespace platform
