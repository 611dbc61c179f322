#include "platform/runtime/ReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtime/Errno.h"
#include "platform/runtime/FdIo.h"

namespace platform {

std::optional<std::string> readFile(const std::string& path) {
  UniqueFd fd(retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) return std::nullopt;
  std::string contents;
  char buffer[16384];
  for (;;) {
    const ssize_t count = retryOnEintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (count < 0) return std::nullopt;
    if (count == 0) return contents;
    contents.append(buffer, static_cast<size_t>(count));
  }
}

OptionalError readRegularFile(const std::string& path, std::size_t maxBytes,
                              std::string& contents) {
  contents.clear();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  // O_NOCTTY: a terminal put in the file's place must not become ours.
  UniqueFd fd(retryOnEintr([&] {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  }));
  if (!fd) return Error::posix(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Error::posix(errno);
  if (!S_ISREG(info.st_mode)) return Error{Error::kPosixDomain, EINVAL, "not a regular file"};
  if (static_cast<std::size_t>(info.st_size) > maxBytes) return Error::posix(EFBIG);

  // The file may grow while it is read: readAll holds the limit for what is read, not
  // only for the size seen at open. Reported by its errno alone, like the steps above.
  auto read = readAll(fd.get(), maxBytes);
  if (!read) return Error::posix(static_cast<int>(read.error().code));
  contents = std::move(read.value());
  return std::nullopt;
}

}  // namespace platform
