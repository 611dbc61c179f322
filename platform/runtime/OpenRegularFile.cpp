#include "platform/runtime/OpenRegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {

OptionalError openRegularFile(const std::string& path, UniqueFd& fd, std::size_t& size) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  // O_NOCTTY: a terminal put in the file's place must not become ours.
  fd = UniqueFd(retryOnEintr([&] {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  }));
  if (!fd) return Error::posix(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Error::posix(errno);
  if (!S_ISREG(info.st_mode)) return Error{Error::kPosixDomain, EINVAL, "not a regular file"};
  size = static_cast<std::size_t>(info.st_size);
  return std::nullopt;
}

}  // namespace platform
