#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "Errno.h"

namespace platform {
namespace {

std::string temporaryName(const std::string& path) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(generator());
}

OptionalError writeAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = retryOnEintr([&] { return ::write(fd, contents.data(), contents.size()); });
    if (written < 0) return Error::posix(errno);
    contents.remove_prefix(static_cast<size_t>(written));
  }
  return std::nullopt;
}

}  // namespace

OptionalError writeFileAtomically(const std::string& path, std::string_view contents, mode_t mode) {
  const std::string temporary = temporaryName(path);
  UniqueFd fd(retryOnEintr([&] {
    return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }));
  if (!fd) return Error::posix(errno);

  OptionalError error = writeAll(fd.get(), contents);
  if (!error && ::fchmod(fd.get(), mode) != 0) error = Error::posix(errno);
  if (!error && ::fsync(fd.get()) != 0) error = Error::posix(errno);
  fd.reset();
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = Error::posix(errno);
  if (error) ::unlink(temporary.c_str());
  return error;
}

}  // namespace platform
