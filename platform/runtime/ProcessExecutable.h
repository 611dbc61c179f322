#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

// The program a running process executes, read from /proc/<pid>/exe; nothing for a
// process that is gone, has none (a kernel thread) or is not ours to look at. A binary
// replaced on disk reads as "<path> (deleted)", which matches no installed path.
std::optional<std::string> executableOfProcess(pid_t pid);

}  // namespace platform
