#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"

namespace platform::netconfig {

// A session on the machine's network preferences: an XML property list of top-level
// values in "<root>/Library/Preferences/SystemConfiguration/preferences.plist".
//
// A session reads the stored file once, when it is created; changes stay in the
// session until commit() stores them. Nothing is locked between reading and
// committing, so a commit fails when another writer committed in between. apply()
// puts what is stored in force and tells every watching process (see inForcePath()).
class Preferences {
 public:
  static constexpr const char* kErrorDomain = "NetworkConfiguration";
  // The stored preferences changed since this session read them.
  static constexpr long kStaleCode = 3005;
  // Far above what any machine's network preferences take; a larger file (stored or in
  // force) is not read. Neither is anything but a regular file: a link or a FIFO in
  // its place is refused without waiting.
  static constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;

  // `name` tells sessions apart in diagnostics. Nothing when the stored file exists but
  // cannot be read as a dictionary. The session leaves out the stored values that an
  // XML list cannot carry (PropertyList::writablePart), so that they never block a
  // commit; the first commit drops them from the file with a log line.
  static std::unique_ptr<Preferences> create(std::string name);

  static std::string storePath();
  // The preferences in force, rewritten (atomically, so watchers see a move into the
  // folder) by every apply.
  static std::string inForcePath();
  // What is in force: the last applied preferences, else the stored ones, else empty.
  static PropertyValue::Dictionary inForce();

  const std::string& name() const { return name_; }

  // The top-level value under `key`, as this session sees it; nothing when absent.
  const PropertyValue* value(std::string_view key) const;
  // False for an empty key or a null value, which no property list can hold.
  bool setValue(const std::string& key, PropertyValue value);

  // Stores the session's values atomically (mode 0644). Succeeds without writing when
  // nothing was set.
  OptionalError commit();
  // Puts the stored preferences in force.
  OptionalError apply();

 private:
  Preferences(std::string name, std::optional<std::string> storedBytes,
              PropertyValue::Dictionary values, std::size_t unwritable);

  const std::string name_;
  // The file as this session read or last committed it; nothing when there was none.
  std::optional<std::string> baseline_;
  PropertyValue::Dictionary values_;
  bool changed_ = false;
  // Stored values left out of values_ that the next commit drops from the file.
  std::size_t unwritable_ = 0;
};

}  // namespace platform::netconfig
