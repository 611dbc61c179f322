#pragma once

#include <optional>
#include <string>

#include "runtime/PropertyValue.h"

namespace warrend {

// The daemon's own settings file "config.plist": a dictionary that several handlers
// share. Every writer starts from the current dictionary, changes only its own keys
// and writes the whole file back atomically, so keys kept by others survive. All
// writers run on the connection loop's queue, so no lock is taken.
class ConfigPlist {
 public:
  // "/Library/Application Support/VyrTulnet/config/config.plist" under the root.
  static std::string path();
  // The file's dictionary; nothing when it is missing, unreadable or not a dictionary.
  static std::optional<platform::PropertyValue::Dictionary> read();
  // Writes the dictionary as an XML property list with mode 0600: it holds the
  // account's tickets. False on failure.
  static bool write(const platform::PropertyValue::Dictionary& dictionary);
};

}  // namespace warrend
