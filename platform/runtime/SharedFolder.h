#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/runtime/Error.h"

namespace platform {

// Whether this process may put entries (sockets) in a folder that other users' processes
// use too: only when nobody but root and this process's own user can remove, rename or
// replace them. The folder must be a folder, not a link, owned by root or by this
// process's effective user (an installation under a test's or a demo's own root is that
// user's), and either writable by nobody else or sticky, under which only an entry's
// owner and the folder's owner may remove or rename the entry. A folder of another user
// gives that user all of this, and so does one open to others without the sticky rule.
// Nothing when it may be used; EPERM naming the fault, or lstat's error.
OptionalError checkSharedFolder(const std::string& path);
// The same for the processes of `user`, whoever asks.
OptionalError checkSharedFolder(const std::string& path, uid_t user);
// The same for a folder whose status `info` was taken on the folder itself (fstat on a
// descriptor opened without following a link); `path` names it in the error.
OptionalError checkSharedFolder(const struct stat& info, const std::string& path, uid_t user);

}  // namespace platform
