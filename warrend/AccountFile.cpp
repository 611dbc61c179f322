#include "warrend/AccountFile.h"

#include <filesystem>

#include "platform/runtime/PropertyList.h"
#include "warrend/ConfigPlist.h"

namespace warrend {

std::string AccountFile::path() const {
  if (uid_ == 0) return ConfigPlist::path();
  return (std::filesystem::path(ConfigPlist::path()).parent_path() /
          ("config-" + std::to_string(uid_) + ".plist"))
      .string();
}

std::optional<platform::PropertyValue::Dictionary> AccountFile::read() const {
  // The same bounded read as config.plist: the folder is shared by every user's file.
  return ConfigPlist::read(path());
}

platform::OptionalError AccountFile::write(
    const platform::PropertyValue::Dictionary& dictionary) const {
  return platform::PropertyList::writeFile(path(), platform::PropertyValue(dictionary),
                                           platform::PropertyList::Format::Xml, 0600);
}

}  // namespace warrend
