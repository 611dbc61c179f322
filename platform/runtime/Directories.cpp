#include "platform/runtime/Directories.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform {

OptionalError createDirectories(const std::string& path, mode_t mode) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? std::nullopt : OptionalError(Error::posix(ENOTDIR));
  }
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto error = createDirectories(path.substr(0, slash), mode)) return error;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Error::posix(errno);
  return std::nullopt;
}

OptionalError createParentDirectories(const std::string& filePath, mode_t mode) {
  const std::size_t slash = filePath.find_last_of('/');
  // A bare name lives in the working folder, a name right under "/" in the root: both
  // exist.
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  return createDirectories(filePath.substr(0, slash), mode);
}

}  // namespace platform
