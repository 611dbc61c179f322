#include "platform/runtime/ReadFile.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/runtime/Errno.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/OpenRegularFile.h"

namespace platform {
namespace {

// Reads the file that `open` opens at `path`, at most `maxBytes` of it.
OptionalError readOpened(OptionalError (*open)(const std::string&, UniqueFd&, std::size_t&),
                         const std::string& path, std::size_t maxBytes, std::string& contents) {
  contents.clear();
  UniqueFd fd;
  std::size_t size = 0;
  if (auto error = open(path, fd, size)) return error;
  if (size > maxBytes) return Error::posix(EFBIG);

  // The file may grow while it is read: readAll holds the limit for what is read, not
  // only for the size seen at open. Reported by its errno alone, like the steps above.
  auto read = readAll(fd.get(), maxBytes);
  if (!read) return Error::posix(static_cast<int>(read.error().code));
  contents = std::move(read.value());
  return std::nullopt;
}

}  // namespace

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
  return readOpened(openRegularFile, path, maxBytes, contents);
}

OptionalError readOwnRegularFile(const std::string& path, std::size_t maxBytes,
                                 std::string& contents) {
  return readOpened(openOwnRegularFile, path, maxBytes, contents);
}

}  // namespace platform
