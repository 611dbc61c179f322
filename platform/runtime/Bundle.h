#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/PropertyValue.h"

namespace platform {

// A program's bundle: a folder with the information dictionary "Info.plist" and a
// "Resources" folder whose localized resources lie in "<localization>.lproj" folders.
// An application bundle "<Name>.app" keeps both in its "Contents" folder. A program's
// own bundle is the application bundle whose "Contents/MacOS" holds its executable, or
// else the folder its executable was installed in.
class Bundle {
 public:
  // Nothing when `path` is not a folder. A folder named "<Name>.app" with a "Contents"
  // folder is read as an application bundle. A missing or malformed "Info.plist" gives
  // an empty information dictionary.
  static std::shared_ptr<const Bundle> load(const std::string& path);
  // The running program's bundle (see above), unless setMain() named another one.
  static std::shared_ptr<const Bundle> main();
  // The folder main() takes as the bundle of the program at `executablePath`.
  static std::string bundlePathOfExecutable(const std::string& executablePath);
  // For programs whose bundle lies elsewhere, and for tests.
  static void setMain(std::shared_ptr<const Bundle> bundle);

  const std::string& bundlePath() const { return path_; }
  std::string resourcePath() const { return contentsPath_ + "/Resources"; }

  const PropertyValue::Dictionary& infoDictionary() const { return info_; }
  const PropertyValue* objectForInfoDictionaryKey(std::string_view key) const;
  // The value under `key` when it is a string.
  std::optional<std::string> infoString(std::string_view key) const;
  // "CFBundleIdentifier" when it is a string.
  std::optional<std::string> bundleIdentifier() const;

  // The names of the bundle's "<name>.lproj" resource folders, sorted.
  std::vector<std::string> localizations() const;
  // "CFBundleDevelopmentRegion" when it is a string, else "en".
  std::string developmentLocalization() const;
  // The localization the bundle offers for the first of `languages` it can serve: the
  // tag itself, its language code ("fr" for "fr-CA"), or another region of that
  // language; the development localization when none matches.
  std::string preferredLocalization(const std::vector<std::string>& languages) const;

  // "<resources>/<localization>.lproj/<name>.<type>" (without a localization, directly
  // in the resources folder) when that file exists. Names that could leave the
  // resources folder ('/' or "..") find nothing.
  std::optional<std::string> pathForResource(std::string_view name, std::string_view type,
                                             std::string_view localization = {}) const;

 private:
  Bundle(std::string path, std::string contentsPath, PropertyValue::Dictionary info);

  const std::string path_;
  // Where "Info.plist" and "Resources" lie: the bundle itself, or its "Contents".
  const std::string contentsPath_;
  const PropertyValue::Dictionary info_;
};

}  // namespace platform
