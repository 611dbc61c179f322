/*
 * Resolves the product's fixed folders through platform::paths::resolve, and derives the folders
 * that atomic writes go to from the parent folders of the config plist, the system keychain and
 * the network preferences files. findUnsafe() stats every resolved product folder in order and
 * stops at the first that fails a check. removeInterruptedWrites() hands each written folder to
 * platform::removeInterruptedWrites.
 */
#include "warrend/ProductFolders.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/keychain/Keychain.h"
#include "platform/netconfig/Preferences.h"
#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"
#include "warrend/ConfigPlist.h"

namespace warrend {
namespace {

// Named separately because the run folder appears both in the checked list and in the written
// list.
constexpr const char* kRunFolder = "/Library/Application Support/VyrTulnet/run";
constexpr const char* kProductFolders[] = {
    "/Library/Application Support/VyrTulnet",
    "/Library/Application Support/VyrTulnet/config",
    kRunFolder,
    "/Library/Application Support/VyrTulnet/hub",
    "/Library/Application Support/VyrTulnet/hub/modules",
};

// The parent of the full path, e.g. "/x/config/settings.plist" gives "/x/config".
std::string folderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

}  // namespace

std::vector<std::string> ProductFolders::checked() {
  std::vector<std::string> folders;
  for (const char* folder : kProductFolders) folders.push_back(platform::paths::resolve(folder));
  return folders;
}

std::vector<std::string> ProductFolders::written() {
  return {folderOf(ConfigPlist::path()), platform::paths::resolve(kRunFolder),
          folderOf(platform::keychain::Keychain::systemPath()),
          folderOf(platform::netconfig::Preferences::storePath()),
          folderOf(platform::netconfig::Preferences::inForcePath())};
}

// Checks run in order (exists, is a folder, owner, mode), so the first failure decides the
// message. A stat failure other than ENOENT, such as EACCES, is reported rather than skipped.
std::optional<std::string> ProductFolders::findUnsafe(uid_t owner) {
  for (const std::string& folder : checked()) {
    struct stat info {};
    // A link is judged by the folder it leads to: that is where the files go.
    if (::stat(folder.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      return platform::format("Unsafe folder %s: %s", folder.c_str(),
                              platform::errnoText(errno).c_str());
    }
    if (!S_ISDIR(info.st_mode)) {
      return platform::format("Unsafe folder %s: not a folder", folder.c_str());
    }
    if (info.st_uid != owner) {
      return platform::format("Unsafe folder %s: owned by uid %u, not by uid %u", folder.c_str(),
                              static_cast<unsigned>(info.st_uid), static_cast<unsigned>(owner));
    }
    // For example, mode 0775 sets S_IWGRP and is reported as "mode 0775". The mask 07777 keeps the
    // setuid, setgid and sticky bits in the printed mode.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return platform::format("Unsafe folder %s: writable by group or others (mode %04o)",
                              folder.c_str(), static_cast<unsigned>(info.st_mode & 07777));
    }
  }
  return std::nullopt;
}

void ProductFolders::removeInterruptedWrites() {
  for (const std::string& folder : written()) platform::removeInterruptedWrites(folder);
}

}  // namespace warrend
