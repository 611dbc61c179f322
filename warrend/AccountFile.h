#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"

namespace warrend {

// Where one user's account record and ticket list are kept: the superuser's in
// config.plist, as always; every other user's in "config-<uid>.plist" beside it, with
// the same keys and mode 0600, so one user's agent never reads another's tickets.
class AccountFile {
 public:
  explicit AccountFile(uid_t uid) : uid_(uid) {}

  std::string path() const;
  // The file's dictionary, read as ConfigPlist reads; nothing when it is missing,
  // unreadable, not a regular file, too large or not a dictionary.
  std::optional<platform::PropertyValue::Dictionary> read() const;
  // Writes the whole dictionary atomically with mode 0600.
  platform::OptionalError write(const platform::PropertyValue::Dictionary& dictionary) const;

 private:
  uid_t uid_;
};

}  // namespace warrend
