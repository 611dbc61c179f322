#include "platform/distnotify/NotificationRecipients.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/runtime/SharedFolder.h"

namespace platform {
namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// The user a folder name stands for: its id in decimal, written as userFolder writes it.
std::optional<uid_t> userOfName(std::string_view name) {
  uid_t uid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), uid);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  if (std::to_string(uid) != name) return std::nullopt;
  return uid;
}

// Adds the sockets of `uid` in its user folder `path` to `scan`, within the bound.
OptionalError addSocketsOf(const std::string& path, uid_t uid, NotificationRecipients::Scan& scan) {
  const Directory directory(::opendir(path.c_str()));
  if (!directory) return Error::posixCall("opendir", errno);
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (scan.examined == NotificationRecipients::kMaxExamined) break;
    ++scan.examined;
    const std::string socket = path + "/" + std::string(name);
    struct stat info {};
    // Only sockets: a link placed here would send the post elsewhere. And only the
    // user's own.
    if (::lstat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    if (info.st_uid != uid) continue;
    scan.sockets.push_back(socket);
  }
  return std::nullopt;
}

}  // namespace

std::string NotificationRecipients::userFolder(const std::string& folder, uid_t uid) {
  return folder + "/" + std::to_string(uid);
}

Result<NotificationRecipients::Scan> NotificationRecipients::scan(const std::string& folder,
                                                                  uid_t poster) {
  Scan scan;
  if (poster != 0) {
    const std::string own = userFolder(folder, poster);
    if (auto error = checkSharedFolder(own, poster)) return *std::move(error);
    if (auto error = addSocketsOf(own, poster, scan)) return *std::move(error);
    return scan;
  }
  const Directory directory(::opendir(folder.c_str()));
  if (!directory) return Error::posixCall("opendir", errno);
  while (const dirent* entry = ::readdir(directory.get())) {
    if (scan.examined == kMaxExamined) break;
    const auto uid = userOfName(entry->d_name);
    if (!uid) continue;
    const std::string path = userFolder(folder, *uid);
    // A folder named for a user but not theirs was made by someone else.
    if (checkSharedFolder(path, *uid)) continue;
    addSocketsOf(path, *uid, scan);
  }
  return scan;
}

}  // namespace platform
