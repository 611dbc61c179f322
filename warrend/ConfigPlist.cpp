#include "warrend/ConfigPlist.h"

#include "platform/runtime/Paths.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/ReadFile.h"

namespace warrend {

std::string ConfigPlist::path() {
  return platform::paths::resolve("/Library/Application Support/VyrTulnet/config/config.plist");
}

std::optional<platform::PropertyValue::Dictionary> ConfigPlist::read() { return read(path()); }

std::optional<platform::PropertyValue::Dictionary> ConfigPlist::read(const std::string& path) {
  std::string bytes;
  if (platform::readRegularFile(path, kMaxFileBytes, bytes)) return std::nullopt;
  const auto value = platform::PropertyList::parse(bytes);
  if (!value || !value->asDictionary()) return std::nullopt;
  return *value->asDictionary();
}

platform::OptionalError ConfigPlist::write(const platform::PropertyValue::Dictionary& dictionary) {
  return platform::PropertyList::writeFile(path(), platform::PropertyValue(dictionary),
                                           platform::PropertyList::Format::Xml, 0600);
}

}  // namespace warrend
