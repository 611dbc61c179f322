#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace warrend {

// The folders the daemon keeps its files in, checked and tidied once at start.
class ProductFolders {
 public:
  // The product's own folders on the daemon's paths ("/Library/Application Support/
  // VyrTulnet" and its config, run and hub folders), under the root.
  static std::vector<std::string> checked();
  // The folders the daemon's atomic writes go to: its own and the stand-ins' stores.
  static std::vector<std::string> written();

  // The log line for the first folder of checked() that another user could change:
  // one not owned by `owner`, or writable by its group or by others, or not a folder.
  // A folder that does not exist is not checked (whoever makes it chooses its mode).
  // Nothing when all are sound.
  static std::optional<std::string> findUnsafe(uid_t owner);

  // Removes what writes into written() left behind when the daemon ended mid-write.
  // Call before anything of this process writes there.
  static void removeInterruptedWrites();
};

}  // namespace warrend
