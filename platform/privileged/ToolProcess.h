#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/runtime/Result.h"

namespace platform {

// Starts the program at the absolute `path` with `arguments` (argv[0] is the path),
// never through a shell, with standard input from /dev/null, default signal handling
// and no blocked signals. Errors are POSIX errors; a relative path is refused (EINVAL).
Result<pid_t> spawnTool(const std::string& path, const std::vector<std::string>& arguments);

// Waits for that one child, retrying while a signal interrupts, and answers its raw
// wait status.
Result<int> waitForTool(pid_t pid);

}  // namespace platform
