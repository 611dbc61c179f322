/*
 * Loads a bundle folder from disk and answers questions about it: its information dictionary, the
 * localized resource folders it offers, and paths to resources inside them. load() decides whether
 * the folder is an application bundle, reads "Info.plist" from the contents folder once and keeps
 * the dictionary; later queries read only that dictionary or the file system. The program's own
 * bundle is found from the running executable's path and cached in one process-wide atomic
 * pointer, which main() fills on first use and setMain() replaces.
 */
#include "platform/runtime/Bundle.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "platform/runtime/PropertyList.h"

namespace platform {
namespace {

constexpr std::string_view kLocalizationSuffix = ".lproj";

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// An empty name passes here, which pathForResource reads as no type or no localization; a name
// such as "..x" passes too, since without a slash it cannot climb out of the folder.
bool isSafeComponent(std::string_view name) {
  return name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// Everything before the first '-' or '_': "fr-CA" and "fr_CA" both give "fr", and a tag with
// neither is returned whole.
std::string languageCode(std::string_view tag) {
  return std::string(tag.substr(0, tag.find_first_of("-_")));
}

constexpr std::string_view kApplicationSuffix = ".app";
constexpr std::string_view kApplicationExecutableFolder = "/Contents/MacOS";

// The size check keeps a folder named just ".app" from counting; "Tool.app" without a "Contents"
// folder is read as a plain bundle.
bool isApplicationBundle(const std::string& path) {
  return path.size() > kApplicationSuffix.size() && path.ends_with(kApplicationSuffix) &&
         isFolder(path + "/Contents");
}

// readlink writes no terminator, so the returned length bounds the string. When it fails, the
// working folder "." is taken as the bundle.
std::string mainBundleFolder() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return ".";
  return Bundle::bundlePathOfExecutable(std::string(buffer, static_cast<size_t>(length)));
}

// A function-local static, so the atomic exists on first use whatever order other files' statics
// start in.
std::atomic<std::shared_ptr<const Bundle>>& mainBundle() {
  static std::atomic<std::shared_ptr<const Bundle>> bundle;
  return bundle;
}

}  // namespace

Bundle::Bundle(std::string path, std::string contentsPath, PropertyValue::Dictionary info)
    : path_(std::move(path)), contentsPath_(std::move(contentsPath)), info_(std::move(info)) {}

std::shared_ptr<const Bundle> Bundle::load(const std::string& path) {
  if (!isFolder(path)) return nullptr;
  // For "/opt/Tool.app" with a "Contents" folder this is "/opt/Tool.app/Contents"; for any other
  // folder it is the folder itself.
  std::string contentsPath = isApplicationBundle(path) ? path + "/Contents" : path;
  PropertyValue::Dictionary info;
  // A file that fails to read, or whose top value is not a dictionary, leaves the dictionary empty
  // instead of refusing the bundle.
  if (const auto contents = PropertyList::readFile(contentsPath + "/Info.plist")) {
    if (const auto* dictionary = contents->asDictionary()) info = *dictionary;
  }
  return std::shared_ptr<const Bundle>(new Bundle(path, std::move(contentsPath), std::move(info)));
}

std::shared_ptr<const Bundle> Bundle::main() {
  // Once a bundle is published, every call returns it without touching the disk.
  std::shared_ptr<const Bundle> bundle = mainBundle().load();
  if (bundle) return bundle;
  // When the compare-exchange below fails it rewrites `bundle` with the pointer already published,
  // by another caller or by setMain(), and that one is returned in place of ours.
  std::shared_ptr<const Bundle> loaded = load(mainBundleFolder());
  // The executable's folder always exists; this only guards a vanished one.
  if (!loaded) loaded = std::shared_ptr<const Bundle>(new Bundle(".", ".", {}));
  // Two first callers may both load; the first to publish wins for everyone.
  return mainBundle().compare_exchange_strong(bundle, loaded) ? loaded : bundle;
}

// For "/x/Tool.app/Contents/MacOS/tool" the folder "/x/Tool.app/Contents/MacOS" loses its suffix,
// giving "/x/Tool.app" when that checks as an application bundle; otherwise, as for
// "/usr/bin/tool", the result is the executable's own folder "/usr/bin".
std::string Bundle::bundlePathOfExecutable(const std::string& executablePath) {
  const std::string folder = std::filesystem::path(executablePath).parent_path().string();
  if (folder.ends_with(kApplicationExecutableFolder)) {
    std::string bundle = folder.substr(0, folder.size() - kApplicationExecutableFolder.size());
    if (isApplicationBundle(bundle)) return bundle;
  }
  return folder;
}

void Bundle::setMain(std::shared_ptr<const Bundle> bundle) {
  mainBundle().store(std::move(bundle));
}

// The pointer refers into info_ and stays valid as long as this bundle does.
const PropertyValue* Bundle::objectForInfoDictionaryKey(std::string_view key) const {
  const auto found = info_.find(key);
  return found == info_.end() ? nullptr : &found->second;
}

std::optional<std::string> Bundle::infoString(std::string_view key) const {
  const PropertyValue* value = objectForInfoDictionaryKey(key);
  const std::string* text = value ? value->asString() : nullptr;
  return text ? std::optional(*text) : std::nullopt;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  return infoString("CFBundleIdentifier");
}

std::vector<std::string> Bundle::localizations() const {
  std::vector<std::string> names;
  std::error_code error;
  // A missing resources folder sets `error` and yields an empty list instead of throwing; entries
  // whose type cannot be read count as not folders.
  for (const auto& entry : std::filesystem::directory_iterator(resourcePath(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > kLocalizationSuffix.size() && name.ends_with(kLocalizationSuffix) &&
        entry.is_directory(error)) {
      names.push_back(name.substr(0, name.size() - kLocalizationSuffix.size()));
    }
  }
  // Directory order is unspecified; sorting makes the list, and the region picked in
  // preferredLocalization, the same on every run.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Bundle::developmentLocalization() const {
  const PropertyValue* value = objectForInfoDictionaryKey("CFBundleDevelopmentRegion");
  const std::string* text = value ? value->asString() : nullptr;
  // An empty region counts as missing.
  return text && !text->empty() ? *text : "en";
}

std::string Bundle::preferredLocalization(const std::vector<std::string>& languages) const {
  const std::vector<std::string> available = localizations();
  const auto offers = [&](const std::string& name) {
    return std::find(available.begin(), available.end(), name) != available.end();
  };
  // Each tag is tried fully before the next: for "fr-CA" with {"de", "fr_FR"} offered, neither
  // "fr-CA" nor "fr" is there, but "fr_FR" has the code "fr" and is returned.
  for (const std::string& tag : languages) {
    if (offers(tag)) return tag;
    const std::string code = languageCode(tag);
    if (offers(code)) return code;
    const auto sameLanguage =
        std::find_if(available.begin(), available.end(),
                     [&](const auto& name) { return languageCode(name) == code; });
    if (sameLanguage != available.end()) return *sameLanguage;
  }
  return developmentLocalization();
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                   std::string_view localization) const {
  if (name.empty() || !isSafeComponent(name) || !isSafeComponent(type) ||
      !isSafeComponent(localization)) {
    return std::nullopt;
  }
  // For name "Main", type "nib" and localization "de" this builds "<resources>/de.lproj/Main.nib".
  std::string path = resourcePath() + "/";
  if (!localization.empty())
    path += std::string(localization) + std::string(kLocalizationSuffix) + "/";
  path += std::string(name);
  if (!type.empty()) path += "." + std::string(type);
  // stat follows symbolic links, so a link to a regular file is found, while a folder of that name
  // is not.
  if (!isRegularFile(path)) return std::nullopt;
  return path;
}

}  // namespace platform
