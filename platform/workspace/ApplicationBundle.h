#pragma once

#include <optional>
#include <string>

#include "platform/runtime/PropertyValue.h"
#include "platform/runtime/Result.h"

namespace platform {

// An application bundle of the kind the workspace launches: a folder "<Name>.app"
// holding "Contents/Info.plist" and its executable in "Contents/MacOS". (A program's
// own bundle, runtime/Bundle, is the flat folder it was installed in.)
class ApplicationBundle {
 public:
  // Nothing when `path` is not a folder. A missing, oversized or malformed
  // "Contents/Info.plist" gives an empty information dictionary.
  static std::optional<ApplicationBundle> load(const std::string& path);
  // The bundle whose "Contents/MacOS" folder holds the executable at `executablePath`
  // (as /proc names it: absolute, without links); nothing when it lies in no folder so
  // laid out inside a "<Name>.app" folder.
  static std::optional<ApplicationBundle> containingExecutable(const std::string& executablePath);

  const std::string& bundlePath() const { return path_; }
  const PropertyValue::Dictionary& infoDictionary() const { return info_; }
  // "CFBundleIdentifier" when it is a non-empty string.
  std::optional<std::string> bundleIdentifier() const;
  // "CFBundleName" when it is a non-empty string, else the folder's name without ".app".
  std::string name() const;
  // The file named by "CFBundleExecutable" in "Contents/MacOS", with every link
  // resolved. Refused unless the name is one plain file name and the resolved file is a
  // regular file inside the bundle, so that the information dictionary or a link can
  // never point the launch at a program elsewhere.
  Result<std::string> executablePath() const;

 private:
  ApplicationBundle(std::string path, PropertyValue::Dictionary info);

  std::string path_;
  PropertyValue::Dictionary info_;
};

}  // namespace platform
