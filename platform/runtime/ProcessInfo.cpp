/*
 * Takes the name from glibc's short invocation name and the identifier from getpid.
 */
#include "platform/runtime/ProcessInfo.h"

#include <errno.h>
#include <unistd.h>

namespace platform {

std::string ProcessInfo::processName() { return program_invocation_short_name; }

pid_t ProcessInfo::processIdentifier() { return ::getpid(); }

}  // namespace platform
