/*
 * Keeps a user's login items as an array of dictionaries in one property-list file, each entry
 * with an optional "Path" string and a "Properties" dictionary. Both add and remove re-read the
 * whole file through snapshot, edit the vector and write it all back through write, so no state is
 * held between calls except the path. entryOf and itemOf convert one item each way, so an item
 * read back compares equal to the one added, which remove's search depends on.
 */
#include "platform/loginitems/LoginItemsList.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/runtime/Directories.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/PropertyList.h"

namespace platform::loginitems {

namespace {

constexpr char kListPath[] = "~/Library/Preferences/loginitems.plist";
constexpr char kPathKey[] = "Path";
constexpr char kPropertiesKey[] = "Properties";

// The path key is left out when the item has none; Properties is written even when empty.
PropertyValue entryOf(const LoginItem& item) {
  PropertyValue::Dictionary entry;
  if (item.path) entry[kPathKey] = *item.path;
  entry[kPropertiesKey] = item.properties;
  return PropertyValue(std::move(entry));
}

// A non-dictionary entry or a non-dictionary Properties value rejects the entry, while a Path that
// is not a string is ignored and leaves path empty.
std::optional<LoginItem> itemOf(const PropertyValue& entry) {
  if (!entry.asDictionary()) return std::nullopt;
  LoginItem item;
  if (const PropertyValue* path = entry.find(kPathKey); path && path->asString()) {
    item.path = *path->asString();
  }
  if (const PropertyValue* properties = entry.find(kPropertiesKey)) {
    if (!properties->asDictionary()) return std::nullopt;
    item.properties = *properties->asDictionary();
  }
  return item;
}

}  // namespace

std::unique_ptr<LoginItemsList> LoginItemsList::createSessionLoginItems() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME gives no list rather than resolving the "~" path without a home.
  if (home == nullptr || *home == '\0') return nullptr;
  return createWithPath(paths::resolve(kListPath));
}

std::unique_ptr<LoginItemsList> LoginItemsList::createWithPath(std::string path) {
  return std::unique_ptr<LoginItemsList>(new LoginItemsList(std::move(path)));
}

std::optional<std::vector<LoginItem>> LoginItemsList::snapshot() const {
  std::error_code error;
  // An error from exists, such as a permission failure, gives nothing; only a file that is plainly
  // absent counts as an empty list.
  if (!std::filesystem::exists(path_, error)) {
    if (error) return std::nullopt;
    return std::vector<LoginItem>{};
  }
  auto list = PropertyList::readFile(path_);
  if (!list || !list->asArray()) return std::nullopt;
  std::vector<LoginItem> items;
  for (const PropertyValue& entry : *list->asArray()) {
    auto item = itemOf(entry);
    // One bad entry fails the whole snapshot, so add and remove never write back a list with
    // entries dropped.
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

std::optional<std::string> LoginItemsList::resolve(const LoginItem& item) { return item.path; }

std::optional<PropertyValue> LoginItemsList::copyProperty(const LoginItem& item,
                                                          const std::string& name) {
  auto found = item.properties.find(name);
  if (found == item.properties.end()) return std::nullopt;
  return found->second;
}

OptionalError LoginItemsList::add(const LoginItem& item) {
  auto items = snapshot();
  // An unreadable list is never overwritten: the call fails before writing. add does not look for
  // an equal entry, so the same item can be listed twice.
  if (!items) return Error::posixCall("open", EINVAL);
  items->push_back(item);
  return write(*items);
}

OptionalError LoginItemsList::remove(const LoginItem& item) {
  auto items = snapshot();
  if (!items) return Error::posixCall("open", EINVAL);
  auto found = std::find(items->begin(), items->end(), item);
  // Nothing matched: no error and no write.
  if (found == items->end()) return std::nullopt;
  items->erase(found);
  return write(*items);
}

OptionalError LoginItemsList::write(const std::vector<LoginItem>& items) const {
  // Parent folders are made with mode 0700 before the file is written with mode 0600.
  if (auto error = createParentDirectories(path_, 0700)) return error;
  PropertyValue::Array entries;
  for (const LoginItem& item : items) entries.push_back(entryOf(item));
  return PropertyList::writeFile(path_, PropertyValue(std::move(entries)),
                                 PropertyList::Format::Xml, 0600);
}

}  // namespace platform::loginitems
