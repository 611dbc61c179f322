#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"
#include "platform/runtime/Result.h"

namespace warrend {

// Where one user's account record and ticket list are kept: the superuser's in
// config.plist, as always; every other user's in "config-<uid>.plist" beside it, with
// the same keys and mode 0600, so one user's agent never reads another's tickets.
// Read and written with ConfigPlist's rules: bounded reads, no read-modify-write from
// a file that exists but cannot be used, no write that the reader would refuse.
class AccountFile {
 public:
  explicit AccountFile(uid_t uid) : uid_(uid) {}

  std::string path() const;
  // The file's dictionary, read as ConfigPlist reads; nothing when it is missing,
  // unreadable, not a regular file, too large or not a dictionary.
  std::optional<platform::PropertyValue::Dictionary> read() const;
  // The dictionary to change: empty when there is no file yet, an error when there is
  // one that cannot be read (ConfigPlist::readForUpdate).
  platform::Result<platform::PropertyValue::Dictionary> readForUpdate() const;
  // Writes the whole dictionary atomically with mode 0600; refuses one too large to
  // be read back.
  platform::OptionalError write(const platform::PropertyValue::Dictionary& dictionary) const;

 private:
  uid_t uid_;
};

}  // namespace warrend
