/*
 * Reads the exe link under /proc for the process, without throwing.
 */
#include "platform/runtime/ProcessExecutable.h"

#include <filesystem>

namespace platform {

std::optional<std::string> executableOfProcess(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code error;
  const auto executable =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  // Any failure to read the link, a missing process included, reads as nothing.
  if (error || executable.empty()) return std::nullopt;
  return executable.string();
}

}  // namespace platform
