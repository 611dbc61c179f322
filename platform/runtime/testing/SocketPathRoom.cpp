/*
 * Stops a test early with a message that names the cause: a temporary folder too long for local
 * socket paths. It also suggests the greatest folder length that would fit.
 */
#include "platform/runtime/testing/SocketPathRoom.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace platform::testing {

void SocketPathRoom::require(const std::string& socketPath, std::size_t limit) {
  if (socketPath.size() < limit) return;
  const char* variable = ::getenv("TMPDIR");
  const std::string folder = std::filesystem::temp_directory_path().string();
  std::string message = "TMPDIR is too long for the local sockets of this test: ";
  message += variable ? "TMPDIR=" + std::string(variable) : "TMPDIR is unset, so " + folder;
  message += " (" + std::to_string(folder.size()) + " characters) makes the socket path '" +
             socketPath + "' " + std::to_string(socketPath.size()) +
             " bytes long, where it must be under " + std::to_string(limit) + " bytes";
  // The number of bytes to cut, since the path may have at most limit − 1 bytes: a 110-byte path
  // with limit 108 is 3 over.
  const std::size_t excess = socketPath.size() - (limit - 1);
  // The advice is given only when the path lies under the temporary folder and shortening the
  // folder can make up the excess: a 40-character folder that is 3 over may have at most 37.
  if (socketPath.starts_with(folder) && excess < folder.size()) {
    message += ": set TMPDIR to a folder of at most " + std::to_string(folder.size() - excess) +
               " characters (see README.md)";
  }
  throw std::length_error(message);
}

}  // namespace platform::testing
