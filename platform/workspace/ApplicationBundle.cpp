/*
 * Reads an application bundle folder and answers questions from its information dictionary. load
 * trims the path and reads "Contents/Info.plist" into a dictionary; containingExecutable works
 * back from an executable's path to its bundle folder and then calls load. executablePath checks
 * the named executable in several steps, from the name through both resolved paths to the file's
 * type, before handing it back.
 */
#include "platform/workspace/ApplicationBundle.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/runtime/PropertyList.h"
#include "platform/runtime/ReadFile.h"
#include "platform/workspace/WorkspaceError.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBundleSuffix = ".app";
// Information dictionaries are a few kilobytes; the bundle of another program must not
// make us read more than this.
constexpr std::size_t kMaxInfoPlistBytes = 1 << 20;

// stat follows links, so a link to a folder counts as a folder.
bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Refuses "", "." and "..", and any name holding '/' or NUL. The view is built with an explicit
// length of 2 so the NUL is part of the set; from the bare literal it would stop before it.
bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// A missing key, a value that is not a string, and an empty string all give nullptr, so callers
// treat them alike.
const std::string* infoString(const PropertyValue::Dictionary& info, std::string_view key) {
  const auto found = info.find(key);
  if (found == info.end()) return nullptr;
  const std::string* value = found->second.asString();
  return value && !value->empty() ? value : nullptr;
}

Error posixError(const std::error_code& code) { return Error::posix(code.value()); }

}  // namespace

ApplicationBundle::ApplicationBundle(std::string path, PropertyValue::Dictionary info)
    : path_(std::move(path)), info_(std::move(info)) {}

std::optional<ApplicationBundle> ApplicationBundle::load(const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!isFolder(folder)) return std::nullopt;
  PropertyValue::Dictionary info;
  std::string contents;
  // info stays empty unless the file is read and its contents parse to a dictionary.
  if (!readRegularFile(folder + "/Contents/Info.plist", kMaxInfoPlistBytes, contents)) {
    if (auto parsed = PropertyList::parse(contents)) {
      if (auto* dictionary = parsed->asDictionary()) info = std::move(*dictionary);
    }
  }
  return ApplicationBundle(std::move(folder), std::move(info));
}

// "/opt/Mail.app/Contents/MacOS/mail" gives the bundle "/opt/Mail.app". A folder named just ".app"
// is refused by the length test.
std::optional<ApplicationBundle> ApplicationBundle::containingExecutable(
    const std::string& executablePath) {
  const fs::path executable(executablePath);
  const fs::path macOs = executable.parent_path();
  const fs::path contents = macOs.parent_path();
  const fs::path bundle = contents.parent_path();
  const std::string bundleName = bundle.filename().string();
  if (!executable.is_absolute() || macOs.filename() != "MacOS" ||
      contents.filename() != "Contents" || bundleName.size() <= kBundleSuffix.size() ||
      !bundleName.ends_with(kBundleSuffix)) {
    return std::nullopt;
  }
  return load(bundle.string());
}

std::optional<std::string> ApplicationBundle::bundleIdentifier() const {
  const std::string* identifier = infoString(info_, "CFBundleIdentifier");
  return identifier ? std::optional<std::string>(*identifier) : std::nullopt;
}

std::string ApplicationBundle::name() const {
  if (const std::string* name = infoString(info_, "CFBundleName")) return *name;
  // Without a usable CFBundleName, "/opt/Mail.app" is named "Mail".
  std::string folder = fs::path(path_).filename().string();
  if (folder.ends_with(kBundleSuffix)) folder.resize(folder.size() - kBundleSuffix.size());
  return folder;
}

Result<std::string> ApplicationBundle::executablePath() const {
  const std::string* name = infoString(info_, "CFBundleExecutable");
  if (!name) {
    return WorkspaceError::make(WorkspaceError::kNoExecutable, "The bundle names no executable");
  }
  // The name is checked before anything touches the filesystem, so "../../bin/sh" is refused
  // outright.
  if (!isPlainFileName(*name)) {
    return WorkspaceError::make(WorkspaceError::kNoExecutable,
                                "The bundle's executable name is not a file name");
  }
  std::error_code error;
  // The bundle is resolved the same way as the executable, so the prefix test below compares two
  // canonical paths.
  const fs::path bundle = fs::canonical(path_, error);
  if (error) {
    return WorkspaceError::make(WorkspaceError::kNoExecutable, "The bundle cannot be resolved",
                                posixError(error));
  }
  const fs::path executable = fs::canonical(path_ + "/Contents/MacOS/" + *name, error);
  if (error) {
    return WorkspaceError::make(WorkspaceError::kNoExecutable, "The bundle's executable is missing",
                                posixError(error));
  }
  // The trailing "/" keeps "/opt/Mail.app2/x" from passing as inside "/opt/Mail.app".
  const std::string inside = bundle.string() + "/";
  if (!executable.string().starts_with(inside)) {
    return WorkspaceError::make(WorkspaceError::kNoExecutable,
                                "The bundle's executable lies outside the bundle");
  }
  // Checked on the resolved path, so a link to a folder or device inside the bundle is refused
  // too.
  if (!isRegularFile(executable.string())) {
    return WorkspaceError::make(WorkspaceError::kNoExecutable,
                                "The bundle's executable is not a regular file");
  }
  return executable.string();
}

}  // namespace platform
