/*
 * Unlinks a path, treating an entry that is already gone as success.
 */
#include "platform/runtime/RemoveFile.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

OptionalError removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error::posixCall("unlink", errno);
  return std::nullopt;
}

}  // namespace platform
