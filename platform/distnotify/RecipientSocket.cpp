#include "platform/distnotify/RecipientSocket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/runtime/LocalSocket.h"

namespace platform {

std::optional<RecipientSocket> RecipientSocket::open(const UserFolder& folder, std::string name) {
  UniqueFd fd(retryOnEintr(
      [&] { return ::openat(folder.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0) return std::nullopt;
  if (!S_ISSOCK(info.st_mode) || info.st_uid != folder.user()) return std::nullopt;
  return RecipientSocket(std::move(fd), std::move(name), info.st_dev, info.st_ino);
}

OptionalError RecipientSocket::send(int senderFd, std::string_view bytes) const {
  // The descriptor's entry in /proc leads to the socket file it holds and to nothing
  // else: a datagram cannot be sent relative to a folder, nor to a descriptor.
  return sendDatagram(senderFd, "/proc/self/fd/" + std::to_string(fd_.get()), bytes);
}

bool RecipientSocket::remove(const UserFolder& folder) const {
  // The folder's owner may have put anything under the name since: only the socket
  // that was sent to goes. Nothing can be removed outside the folder that was opened.
  struct stat info {};
  if (::fstatat(folder.fd(), name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (info.st_dev != device_ || info.st_ino != inode_ || !S_ISSOCK(info.st_mode)) return false;
  return ::unlinkat(folder.fd(), name_.c_str(), 0) == 0;
}

RecipientSocket::RecipientSocket(UniqueFd fd, std::string name, dev_t device, ino_t inode)
    : fd_(std::move(fd)), name_(std::move(name)), device_(device), inode_(inode) {}

}  // namespace platform
