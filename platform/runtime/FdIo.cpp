/*
 * Wraps read, write, send and sendmsg with EINTR retries and errors that name the call. The All
 * functions loop over the single-call ones until every byte has gone or end of file is reached.
 * appendToFile opens the file, checks it, then writes through writeAll.
 */
#include "platform/runtime/FdIo.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/Errno.h"

namespace platform {

OptionalError writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = retryOnEintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written < 0) return Error::posixCall("write", errno);
    // After a short write, the rest stays in view for the next call; written is never negative
    // here.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

OptionalError sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto sent = sendSome(fd, bytes.data(), bytes.size());
    if (!sent) return sent.error();
    bytes.remove_prefix(sent.value());
  }
  return std::nullopt;
}

Result<std::string> readAll(int fd, std::size_t maxBytes) {
  std::string contents;
  char buffer[4096];
  for (;;) {
    auto got = readSome(fd, buffer, sizeof buffer);
    if (!got) return got.error();
    if (got.value() == 0) return contents;
    // Compares against the room left instead of a sum, and contents never exceeds maxBytes, so
    // nothing wraps. E.g. with maxBytes 5000 after 4096 bytes, 904 more fit; a further 4096 fails
    // with EFBIG and appends nothing.
    if (got.value() > maxBytes - contents.size()) return Error::posixCall("read", EFBIG);
    contents.append(buffer, got.value());
  }
}

Result<std::size_t> readSome(int fd, char* buffer, std::size_t size) {
  const ssize_t got = retryOnEintr([&] { return ::read(fd, buffer, size); });
  if (got < 0) return Error::posixCall("read", errno);
  return static_cast<std::size_t>(got);
}

Result<std::size_t> sendSome(int fd, const void* bytes, std::size_t size) {
  const ssize_t sent = retryOnEintr([&] { return ::send(fd, bytes, size, MSG_NOSIGNAL); });
  if (sent < 0) return Error::posixCall("send", errno);
  return static_cast<std::size_t>(sent);
}

Result<std::size_t> sendSome(int fd, std::span<const std::string_view> pieces) {
  // Checked before filling the fixed array of kMaxSendPieces entries.
  if (pieces.size() > kMaxSendPieces) return Error::posixCall("sendmsg", EINVAL);
  iovec vectors[kMaxSendPieces];
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // iovec takes a non-const pointer; sendmsg only reads through it.
    vectors[i] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
  }
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = pieces.size();
  const ssize_t sent = retryOnEintr([&] { return ::sendmsg(fd, &message, MSG_NOSIGNAL); });
  if (sent < 0) return Error::posixCall("sendmsg", errno);
  return static_cast<std::size_t>(sent);
}

OptionalError appendToFile(const std::string& path, std::string_view bytes, mode_t mode) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a reader; it has no effect on
  // the regular file that alone is written.
  UniqueFd fd(retryOnEintr([&] {
    return ::open(path.c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  mode);
  }));
  if (!fd) return Error::posixCall("open", errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Error::posixCall("fstat", errno);
  // The check is on the open descriptor, not the path, so it applies to the very file that would
  // be written. A FIFO or device opened here is closed by UniqueFd without any write.
  if (!S_ISREG(info.st_mode)) return Error::posixCall("open", EINVAL);
  return writeAll(fd.get(), bytes);
}

}  // namespace platform
