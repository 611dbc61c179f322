/*
 * Reads at most the last `maxBytes` of a regular file. It opens the file through openRegularFile,
 * seeks past any excess, and then reads in chunks until end of file or the limit.
 */
#include "platform/runtime/ReadFileTail.h"

#include <unistd.h>

#include <algorithm>

#include "platform/runtime/Errno.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/OpenRegularFile.h"

namespace platform {

OptionalError readRegularFileTail(const std::string& path, std::size_t maxBytes,
                                  std::string& contents, bool& cut) {
  contents.clear();
  cut = false;
  UniqueFd fd;
  std::size_t size = 0;
  if (auto error = openRegularFile(path, fd, size)) return error;
  if (size > maxBytes) {
    // For example, a 100-byte file with a limit of 40 is read from offset 60, giving its final 40
    // bytes.
    if (::lseek(fd.get(), static_cast<off_t>(size - maxBytes), SEEK_SET) < 0) {
      return Error::posix(errno);
    }
    cut = true;
  }
  // The file may grow while it is read: reading stops at the limit.
  std::string read;
  char buffer[65536];
  while (read.size() < maxBytes) {
    // Each read asks only for what the limit still allows, so bytes appended after open never push
    // the total past `maxBytes`.
    const auto count = readSome(fd.get(), buffer, std::min(sizeof buffer, maxBytes - read.size()));
    if (!count) {
      // On a read error no text is returned, so nothing is reported as cut either.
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
