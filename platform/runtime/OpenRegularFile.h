#pragma once

#include <cstddef>
#include <string>

#include "platform/runtime/Errno.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Result.h"

namespace platform {

// Opens `path` for reading with the care readRegularFile takes, and tells its size at
// open: a link in the file's own place is not followed, opening never waits, and only a
// regular file is taken. Errors are POSIX errors: ENOENT for a missing file, ELOOP for a
// link, EINVAL for anything that is not a regular file.
OptionalError openRegularFile(const std::string& path, UniqueFd& fd, std::size_t& size);

// openRegularFile for a file of this process's user in that user's own folder, where a
// link in the file's place is the user's own doing (a dotfile manager's): the link is
// followed, as followOwnLinks follows it, but only to a regular file whose owner is this
// process's effective user. ENOENT is a missing file or a link to nothing, ELOOP a chain
// of links that never ends, and EINVAL whatever stands there and may not be read (not a
// regular file, another user's file behind a link, or another user's link on the way),
// even when it could not be opened at all. Any other error (EMFILE, EACCES, EIO, ...) is
// about a file that would have been taken.
OptionalError openOwnRegularFile(const std::string& path, UniqueFd& fd, std::size_t& size);

// Where the links at `path` lead: `path` itself when no link stands there, and the path
// the last link names (which may name nothing). Only links of this process's effective
// user or root are followed, and only in a folder of theirs that nobody else may write
// in (or that has the sticky bit): someone else who may write in a folder on the way could
// otherwise lead the chain to any file of the user's, with a link of their own or one of
// the user's moved there. EINVAL for such a link, ELOOP past 40 links, and any other
// error of looking at an entry on the way (ENOENT aside). Links among the folders of a
// path are the system's to follow.
Result<std::string> followOwnLinks(std::string path);

}  // namespace platform
