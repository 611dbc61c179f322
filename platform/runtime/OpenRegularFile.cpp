#include "platform/runtime/OpenRegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string_view>
#include <utility>

namespace platform {
namespace {

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
// O_NOCTTY: a terminal put in the file's place must not become ours.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The link itself, or whatever else stands at a path, for fstat and readlinkat.
constexpr int kLinkFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
// As many links as the system follows in one path.
constexpr int kMaxLinks = 40;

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

Result<std::string> followOwnLinks(std::string path) {
  for (int links = 0; links <= kMaxLinks; ++links) {
    // The link's owner and its text from one descriptor, so that a link swapped in
    // between is never read unchecked.
    const UniqueFd entry(retryOnEintr([&] { return ::open(path.c_str(), kLinkFlags); }));
    if (!entry) {
      if (errno == ENOENT) return path;  // a link to nothing names the file to make
      return Error::posix(errno);
    }
    struct stat info {};
    if (::fstat(entry.get(), &info) != 0) return Error::posix(errno);
    if (!S_ISLNK(info.st_mode)) return path;
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
      return Error{Error::kPosixDomain, EINVAL, "a link of another user"};
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(entry.get(), "", target, sizeof target);
    if (length < 0) return Error::posix(errno);
    if (static_cast<std::size_t>(length) == sizeof target) return Error::posix(ENAMETOOLONG);
    path = (std::filesystem::path(path).parent_path() /
            std::string_view(target, static_cast<std::size_t>(length)))
               .string();
  }
  return Error::posix(ELOOP);
}

OptionalError openOwnRegularFile(const std::string& path, UniqueFd& fd, std::size_t& size) {
  fd.reset();
  // The links are followed one by one, each checked, and the file at their end opened
  // without following another: one planted there since leads nowhere.
  const Result<std::string> end = followOwnLinks(path);
  if (!end) return end.error();
  const bool throughLink = end.value() != path;
  UniqueFd opened = openForReading(end.value(), O_NOFOLLOW);
  struct stat info {};
  if (!opened) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == ELOOP) return Error::posix(error);
    // A caller keeps aside what may not be read and waits out any other error, so what
    // stands there decides, not the reason the open failed (EMFILE on a FIFO, ENXIO on
    // a socket, EACCES on another user's file).
    if (::lstat(end.value().c_str(), &info) == 0) {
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
