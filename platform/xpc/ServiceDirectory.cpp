/*
 * Finds the per-user socket folder from the environment and creates it when missing. It then
 * checks the folder with lstat, so a symbolic link is judged as the link itself. A validated
 * service name is joined onto the folder to give a socket path. socketPath() calls folder() on
 * every lookup, so the checks are repeated each time.
 */
#include "platform/xpc/ServiceDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/runtime/Directories.h"

namespace platform::xpc {
namespace {

constexpr const char* kRuntimeFolderName = "vyrtulnet-xpc";
constexpr const char* kHomeFolderName = ".vyrtulnet-xpc";

std::string environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool isServiceName(std::string_view name) {
  // Rejecting a leading '.' and allowing only these characters rules out '/', the empty name, "."
  // and "..", so the name always stays one component inside the folder.
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
}

}  // namespace

Result<std::string> ServiceDirectory::folder() {
  std::string path;
  // An unset or relative value falls through to the next choice: only a path that starts with '/'
  // is used.
  if (const std::string runtime = environmentVariable("XDG_RUNTIME_DIR");
      runtime.starts_with('/')) {
    path = runtime + "/" + kRuntimeFolderName;
  } else if (const std::string home = environmentVariable("HOME"); home.starts_with('/')) {
    path = home + "/" + kHomeFolderName;
  } else {
    return Error::posix(ENOENT);
  }

  if (auto error = createDirectories(path, S_IRWXU)) return *error;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Error::posixCall("lstat", errno);
  // Any group or other permission bit fails this check: mode 0750 gives EPERM, while 0700 passes.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & (S_IRWXG | S_IRWXO))) {
    return Error::posix(EPERM);
  }
  return path;
}

Result<std::string> ServiceDirectory::socketPath(std::string_view serviceName) {
  if (!isServiceName(serviceName)) return Error::posix(EINVAL);
  auto folder = ServiceDirectory::folder();
  if (!folder) return folder.error();
  return folder.take() + "/" + std::string(serviceName);
}

}  // namespace platform::xpc
