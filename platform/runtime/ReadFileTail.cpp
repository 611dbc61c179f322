#include "platform/runtime/ReadFileTail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/runtime/Errno.h"
#include "platform/runtime/FdIo.h"

namespace platform {

OptionalError readRegularFileTail(const std::string& path, std::size_t maxBytes,
                                  std::string& contents, bool& cut) {
  contents.clear();
  cut = false;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  // O_NOCTTY: a terminal put in the file's place must not become ours.
  UniqueFd fd(retryOnEintr([&] {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  }));
  if (!fd) return Error::posix(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Error::posix(errno);
  if (!S_ISREG(info.st_mode)) return Error{Error::kPosixDomain, EINVAL, "not a regular file"};
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size > maxBytes) {
    if (::lseek(fd.get(), static_cast<off_t>(size - maxBytes), SEEK_SET) < 0) {
      return Error::posix(errno);
    }
    cut = true;
  }
  // The file may grow while it is read: reading stops at the limit.
  std::string read;
  char buffer[65536];
  while (read.size() < maxBytes) {
    const auto count = readSome(fd.get(), buffer, std::min(sizeof buffer, maxBytes - read.size()));
    if (!count) {
      cut = false;
      return Error::posix(static_cast<int>(count.error().code));
    }
    if (count.value() == 0) break;
    read.append(buffer, count.value());
  }
  contents = std::move(read);
  return std::nullopt;
}

}  // namespace platform
