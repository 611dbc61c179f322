#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"

namespace platform::loginitems {

// One entry of a login-items list: the application it opens and its properties.
struct LoginItem {
  // The path the item opens; nothing when the entry names no path (it does not resolve).
  std::optional<std::string> path;
  PropertyValue::Dictionary properties;

  bool operator==(const LoginItem&) const = default;
};

// The user's session login items: the applications opened when the user logs in, kept
// in "~/Library/Preferences/loginitems.plist" (an XML property list, mode 0600) that
// every process of the user shares.
class LoginItemsList {
 public:
  // The list of the user in $HOME; nothing when there is no home folder.
  static std::unique_ptr<LoginItemsList> createSessionLoginItems();
  // The list kept in the file at `path`.
  static std::unique_ptr<LoginItemsList> createWithPath(std::string path);

  const std::string& path() const { return path_; }

  // The items in their order; a missing file is an empty list, an unreadable or
  // malformed one gives nothing.
  std::optional<std::vector<LoginItem>> snapshot() const;
  // The path the item opens, or nothing.
  static std::optional<std::string> resolve(const LoginItem& item);
  // One property of the item, or nothing.
  static std::optional<PropertyValue> copyProperty(const LoginItem& item, const std::string& name);

  OptionalError add(const LoginItem& item);
  // Removes the first entry equal to `item`; an item that is no longer there is no error.
  OptionalError remove(const LoginItem& item);

 private:
  explicit LoginItemsList(std::string path) : path_(std::move(path)) {}

  OptionalError write(const std::vector<LoginItem>& items) const;

  const std::string path_;
};

}  // namespace platform::loginitems
