#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"

namespace warrend {

// The daemon's own settings file "config.plist": a dictionary that several handlers
// share. Every writer starts from the current dictionary, changes only its own keys
// and writes the whole file back atomically, so keys kept by others survive. All
// writers run on the connection loop's queue, so no lock is taken.
class ConfigPlist {
 public:
  // Far above what the account's tickets and settings take; bounds what a damaged or
  // planted file makes the daemon read.
  static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

  // "/Library/Application Support/VyrTulnet/config/config.plist" under the root.
  static std::string path();
  // The file's dictionary; nothing when it is missing, unreadable, not a regular file
  // (a link, a FIFO or a device in its place is never read), larger than kMaxFileBytes
  // or not a dictionary.
  static std::optional<platform::PropertyValue::Dictionary> read();
  // The same for a settings file of this kind at `path`.
  static std::optional<platform::PropertyValue::Dictionary> read(const std::string& path);
  // Writes the dictionary as an XML property list with mode 0600: it holds the
  // account's tickets. A failure is a POSIX-domain error with the errno of the step that
  // failed.
  static platform::OptionalError write(const platform::PropertyValue::Dictionary& dictionary);
};

}  // namespace warrend
