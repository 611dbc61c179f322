#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"
#include "platform/runtime/Result.h"

namespace warrend {

// The daemon's own settings file "config.plist": a dictionary that several handlers
// share. Every writer starts from the current dictionary, changes only its own keys
// and writes the whole file back atomically, so keys kept by others survive. All
// writers run on the connection loop's queue, so no lock is taken.
//
// A file that exists but cannot be used (unreadable, too large, damaged, planted) is
// never replaced by a read-modify-write: starting from an empty dictionary would erase
// what the file still holds (the superuser's account and tickets among it). And nothing
// is written that the reader would refuse, for the same reason.
class ConfigPlist {
 public:
  using Dictionary = platform::PropertyValue::Dictionary;

  // Far above what the account's tickets and settings take; bounds what a damaged or
  // planted file makes the daemon read.
  static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

  // "/Library/Application Support/VyrTulnet/config/config.plist" under the root.
  static std::string path();
  // The file's dictionary; nothing when it is missing, unreadable, not a regular file
  // (a link, a FIFO or a device in its place is never read), larger than kMaxFileBytes
  // or not a dictionary.
  static std::optional<Dictionary> read();
  // The same for a settings file of this kind at `path`.
  static std::optional<Dictionary> read(const std::string& path);
  // The dictionary a read-modify-write starts from: the file's, less (with a log line)
  // the values an XML list cannot carry, or an empty one when there is no file yet. Any
  // other failure of read() is an error (POSIX domain: the read's errno, EINVAL for
  // content that is not a dictionary).
  static platform::Result<Dictionary> readForUpdate();
  static platform::Result<Dictionary> readForUpdate(const std::string& path);
  // Writes the dictionary as an XML property list with mode 0600: it holds the
  // account's tickets. A dictionary whose file would exceed kMaxFileBytes is refused
  // with EFBIG and the file left as it is. A failure is a POSIX-domain error with the
  // errno of the step that failed.
  static platform::OptionalError write(const Dictionary& dictionary);
  // The same for a settings file of this kind at `path`.
  static platform::OptionalError write(const std::string& path, const Dictionary& dictionary);
};

}  // namespace warrend
