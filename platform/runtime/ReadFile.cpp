#include "ReadFile.h"

#include <fcntl.h>
#include <unistd.h>

#include "Errno.h"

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

}  // namespace platform
