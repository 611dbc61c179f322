#include "warrend/AccountFile.h"

#include <filesystem>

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

platform::Result<platform::PropertyValue::Dictionary> AccountFile::readForUpdate() const {
  return ConfigPlist::readForUpdate(path());
}

platform::OptionalError AccountFile::write(
    const platform::PropertyValue::Dictionary& dictionary) const {
  return ConfigPlist::write(path(), dictionary);
}

}  // namespace warrend
