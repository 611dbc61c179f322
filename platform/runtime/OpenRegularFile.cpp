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
// The folder that holds an entry, for fstat and as the base of openat.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
// As many links as the system follows in one path.
constexpr int kMaxLinks = 40;

// After an open on the way failed with `error`: a link to nothing names the file to make.
Result<std::string> endOfChainOr(int error, std::string path) {
  if (error == ENOENT) return path;
  return Error::posix(error);
}

bool isOwnOrRoots(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// Whether only this user or root can put an entry in the folder `info` describes, or move
// one there: the folder is theirs, and nobody else may write in it, or it has the sticky
// bit, which lets nobody else rename or replace an entry they do not own.
bool onlyOwnerMayChange(const struct stat& info) {
  return isOwnOrRoots(info.st_uid) &&
         ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0);
}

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
    // The entry is looked at through the folder checked below, so that the folder checked
    // is the one that holds it.
    const std::filesystem::path entryPath(path);
    const std::string folder = entryPath.has_parent_path() ? entryPath.parent_path().string() : ".";
    const UniqueFd folderFd(retryOnEintr([&] { return ::open(folder.c_str(), kFolderFlags); }));
    if (!folderFd) return endOfChainOr(errno, std::move(path));
    // The link's owner and its text from one descriptor, so that a link swapped in
    // between is never read unchecked.
    const UniqueFd entry(retryOnEintr(
        [&] { return ::openat(folderFd.get(), entryPath.filename().c_str(), kLinkFlags); }));
    if (!entry) return endOfChainOr(errno, std::move(path));
    struct stat info {};
    if (::fstat(entry.get(), &info) != 0) return Error::posix(errno);
    if (!S_ISLNK(info.st_mode)) return path;
    if (!isOwnOrRoots(info.st_uid)) {
      return Error{Error::kPosixDomain, EINVAL, "a link of another user"};
    }
    // Where someone else may write, they may have moved a link of the user's there (a
    // rename keeps the link's owner) to lead the chain to any file of the user's.
    struct stat folderInfo {};
    if (::fstat(folderFd.get(), &folderInfo) != 0) return Error::posix(errno);
    if (!onlyOwnerMayChange(folderInfo)) {
      return Error{Error::kPosixDomain, EINVAL, "a link in a folder that others may write"};
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(entry.get(), "", target, sizeof target);
    if (length < 0) return Error::posix(errno);
    if (static_cast<std::size_t>(length) == sizeof target) return Error::posix(ENAMETOOLONG);
    path = (entryPath.parent_path() / std::string_view(target, static_cast<std::size_t>(length)))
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
