#pragma once

#include <sys/types.h>

#include <set>
#include <string>

#include "platform/runtime/Error.h"

namespace platform {

// A tool run with administrator rights must be one that only an administrator could
// have put there: the file itself and every folder above it are owned by root or one of
// `trustedOwners` (none more in the product) and writable by nobody else. Root's sticky
// folders (such as /tmp) may lie above it, since others cannot rename what is in them.
// Answers nothing when the tool may run; otherwise a POSIX error (EPERM, or the errno of
// a failed lstat) whose description names the offending path.
OptionalError checkToolOwnership(const std::string& toolPath, const std::set<uid_t>& trustedOwners);

}  // namespace platform
