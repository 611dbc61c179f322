#include "platform/distnotify/NotificationRecipients.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace platform {
namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

}  // namespace

std::string NotificationRecipients::namePrefix(uid_t uid) { return std::to_string(uid) + "."; }

Result<NotificationRecipients::Scan> NotificationRecipients::scan(const std::string& folder,
                                                                  uid_t poster) {
  const Directory directory(::opendir(folder.c_str()));
  if (!directory) return Error::posixCall("opendir", errno);
  const bool everyone = poster == 0;
  const std::string prefix = namePrefix(poster);
  Scan scan;
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string_view name = entry->d_name;
    if (!everyone && !name.starts_with(prefix)) continue;
    if (name == "." || name == "..") continue;
    if (scan.examined == kMaxExamined) break;
    ++scan.examined;
    const std::string path = folder + "/" + std::string(name);
    struct stat info {};
    // Only sockets: a link placed here would send the post elsewhere. And only the
    // poster's own, whatever their names say.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    if (!everyone && info.st_uid != poster) continue;
    scan.sockets.push_back(path);
  }
  return scan;
}

}  // namespace platform
