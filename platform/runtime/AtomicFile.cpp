#include "platform/runtime/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <random>

#include "platform/runtime/Errno.h"
#include "platform/runtime/FdIo.h"

namespace platform {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp.";

std::string temporaryName(const std::string& path) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return path + std::string(kTemporaryMark) + std::to_string(::getpid()) + "." +
         std::to_string(generator());
}

// The writer's process id of a name made by temporaryName; nothing for other names.
std::optional<pid_t> writerOfTemporary(std::string_view name) {
  const auto mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  const std::string_view rest = name.substr(mark + kTemporaryMark.size());
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto allDigits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::string_view pidText = rest.substr(0, dot);
  if (!allDigits(pidText) || !allDigits(rest.substr(dot + 1))) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  if (error != std::errc() || end != pidText.data() + pidText.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

bool processRuns(pid_t pid) {
  // EPERM: it runs, under another user.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

OptionalError syncFolder(const std::string& folder) {
  UniqueFd fd(
      retryOnEintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd) return Error::posix(errno);
  // EINVAL: the file system keeps no folder data to flush.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return Error::posix(errno);
  return std::nullopt;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// Writes `contents` to the new file `temporary` and renames it over `path`.
OptionalError writeThrough(const std::string& path, const std::string& temporary,
                           std::string_view contents, mode_t mode) {
  UniqueFd fd(retryOnEintr([&] {
    return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }));
  if (!fd) return Error::posix(errno);

  OptionalError error;
  // Like every step here, reported by its errno alone.
  if (auto failed = writeAll(fd.get(), contents)) {
    error = Error::posix(static_cast<int>(failed->code));
  }
  if (!error && ::fchmod(fd.get(), mode) != 0) error = Error::posix(errno);
  if (!error && ::fsync(fd.get()) != 0) error = Error::posix(errno);
  fd.reset();
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = Error::posix(errno);
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  return syncFolder(folderOf(path));
}

// Removes every entry of `folder` that `stale` picks (given the folder's descriptor and
// the entry's name); how many went.
template <typename Stale>
std::size_t removeTemporaries(const std::string& folder, Stale stale) {
  const std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(folder.c_str()));
  if (!directory) return 0;
  const int folderFd = ::dirfd(directory.get());
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(directory.get())) {
    if (!stale(folderFd, entry->d_name)) continue;
    // Only files are ever written there; a folder of that name is left alone.
    if (::unlinkat(folderFd, entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace

OptionalError writeFileAtomically(const std::string& path, std::string_view contents, mode_t mode) {
  return writeThrough(path, temporaryName(path), contents, mode);
}

OptionalError writeFileAtomicallyThrough(const std::string& path, const std::string& temporaryPath,
                                         std::string_view contents, mode_t mode) {
  // A stale file or a planted link goes first: the exclusive, no-follow open then makes
  // a fresh file of our own.
  ::unlink(temporaryPath.c_str());
  return writeThrough(path, temporaryPath, contents, mode);
}

std::size_t removeInterruptedWrites(const std::string& folder) {
  return removeTemporaries(folder, [](int, const char* name) {
    const auto writer = writerOfTemporary(name);
    return writer && (*writer == ::getpid() || !processRuns(*writer));
  });
}

std::size_t removeInterruptedWritesOf(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  return removeTemporaries(folderOf(path), [&](int folderFd, const char* name) {
    const std::string_view entry(name);
    // The mark must follow the file's own name: "a.plist" is no temporary of "b.a.plist".
    if (!entry.starts_with(file) || !entry.substr(file.size()).starts_with(kTemporaryMark)) {
      return false;
    }
    const auto writer = writerOfTemporary(entry);
    if (!writer || *writer == ::getpid() || processRuns(*writer)) return false;
    struct stat info {};
    return ::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid == ::geteuid();
  });
}

}  // namespace platform
