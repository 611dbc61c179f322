#pragma once

#include <string>
#include <string_view>

#include "platform/runtime/Result.h"

namespace platform::xpc {

// Where the sockets of the user's services live: one folder that only the user can
// enter, so that the folder itself keeps every other user from reaching a service.
// It is "vyrtulnet-xpc" in $XDG_RUNTIME_DIR when that is set (an absolute path), else
// ".vyrtulnet-xpc" in the user's home.
class ServiceDirectory {
 public:
  // The folder, made with mode 0700 when missing. A folder that is a link, belongs to
  // another user or is open to others is refused (EPERM), never used or changed.
  static Result<std::string> folder();

  // The socket path of the service named `serviceName` in the folder above. A name is
  // one path component of letters, digits, '.', '-' and '_' that does not begin with
  // '.'; others are refused (EINVAL).
  static Result<std::string> socketPath(std::string_view serviceName);
};

}  // namespace platform::xpc
