#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/Result.h"

namespace platform {

// Starts the program at the absolute `path` with `arguments` (never through a shell)
// and does not wait for it: it runs in a session of its own, so it outlives us and
// signals meant for our terminal miss it, with its standard streams on /dev/null, no
// descriptor of ours, default signal handling and no blocked signals. A thread of its
// own waits for it, so it never lingers as our zombie; that thread holds nothing but
// `onExit`, which (when given) receives the exit status there (128 plus the signal
// number for a program ended by a signal). Errors are POSIX errors; a path that is not
// absolute is refused with EINVAL.
Result<pid_t> startDetachedProcess(const std::string& path,
                                   const std::vector<std::string>& arguments,
                                   std::function<void(int exitStatus)> onExit = {});

}  // namespace platform
