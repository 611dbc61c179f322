#include "platform/runtime/OpenRegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
// O_NOCTTY: a terminal put in the file's place must not become ours.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

UniqueFd openForReading(const std::string& path, int flags) {
  return UniqueFd(retryOnEintr([&] { return ::open(path.c_str(), kReadFlags | flags); }));
}

// Why the file `info` describes may not be read; nothing when it may. Only a file
// reached through a link must be this user's: the link may lead anywhere.
OptionalError refusalOf(const struct stat& info, bool throughLink) {
  if (!S_ISREG(info.st_mode)) return Error{Error::kPosixDomain, EINVAL, "not a regular file"};
  if (throughLink && info.st_uid != ::geteuid()) {
    return Error{Error::kPosixDomain, EINVAL, "a link to a file of another user"};
  }
  return std::nullopt;
}

}  // namespace

OptionalError openRegularFile(const std::string& path, UniqueFd& fd, std::size_t& size) {
  fd = openForReading(path, O_NOFOLLOW);
  if (!fd) return Error::posix(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Error::posix(errno);
  if (auto refused = refusalOf(info, false)) return refused;
  size = static_cast<std::size_t>(info.st_size);
  return std::nullopt;
}

OptionalError openOwnRegularFile(const std::string& path, UniqueFd& fd, std::size_t& size) {
  fd.reset();
  // Opened first without following, so that only a link has its target's owner checked.
  bool throughLink = false;
  UniqueFd opened = openForReading(path, O_NOFOLLOW);
  if (!opened && errno == ELOOP) {
    throughLink = true;
    opened = openForReading(path, 0);
  }
  struct stat info {};
  if (!opened) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == ELOOP) return Error::posix(error);
    // A caller keeps aside what may not be read and waits out any other error, so what
    // stands there decides, not the reason the open failed (EMFILE on a FIFO, ENXIO on
    // a socket, EACCES on another user's file).
    const int looked = throughLink ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (looked == 0) {
      if (auto refused = refusalOf(info, throughLink)) return refused;
    }
    return Error::posix(error);
  }
  if (::fstat(opened.get(), &info) != 0) return Error::posix(errno);
  if (auto refused = refusalOf(info, throughLink)) return refused;
  fd = std::move(opened);
  size = static_cast<std::size_t>(info.st_size);
  return std::nullopt;
}

}  // namespace platform
