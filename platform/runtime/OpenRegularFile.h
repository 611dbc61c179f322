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

// openRegularFile for a file of this process's user in that user's own folder, where a
// link in the file's place is the user's own doing (a dotfile manager's): the link is
// followed, but only to a regular file whose owner is this process's effective user.
// ENOENT is a missing file or a link to nothing, ELOOP a chain of links that never ends,
// and EINVAL whatever stands there and may not be read (not a regular file, or another
// user's file behind a link), even when it could not be opened at all. Any other error
// (EMFILE, EACCES, EIO, ...) is about a file that would have been taken.
OptionalError openOwnRegularFile(const std::string& path, UniqueFd& fd, std::size_t& size);

}  // namespace platform
