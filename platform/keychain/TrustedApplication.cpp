/*
 * Builds TrustedApplication values that name executables by path. create checks a given path or,
 * given none, names the running program; fromStoredPath rebuilds one from a stored path without
 * any check.
 */
#include "platform/keychain/TrustedApplication.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace platform::keychain {

Status TrustedApplication::create(const std::optional<std::string>& path,
                                  std::optional<TrustedApplication>& application) {
  application.reset();
  // With no path, the running program itself is named, read from /proc/self/exe; when that link
  // cannot be read the result is kFileNotFound.
  if (!path) {
    const std::string self = callerExecutable();
    if (self.empty()) return status::kFileNotFound;
    application = TrustedApplication(self);
    return status::kSuccess;
  }
  std::error_code error;
  // The canonical form resolves symlinks and relative parts, so one program always gets one path;
  // it must be a regular file that this process may execute.
  const std::filesystem::path canonical = std::filesystem::canonical(*path, error);
  if (error || !std::filesystem::is_regular_file(canonical, error) ||
      ::access(canonical.c_str(), X_OK) != 0) {
    return status::kFileNotFound;
  }
  application = TrustedApplication(canonical.string());
  return status::kSuccess;
}

std::string TrustedApplication::callerExecutable() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.string();
}

TrustedApplication TrustedApplication::fromStoredPath(std::string executable) {
  return TrustedApplication(std::move(executable));
}

}  // namespace platform::keychain
