#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/runtime/Error.h"
#include "platform/runtime/Result.h"

namespace platform {

// Reading and writing through descriptors. Calls are retried on EINTR; every error is
// an Error::posixCall naming the system call, with the errno as its code.

// Writes every byte, however many calls it takes. A non-blocking descriptor that
// fills up fails with EAGAIN, having written an unknown part.
OptionalError writeAll(int fd, std::string_view bytes);
// writeAll for sockets: send() with MSG_NOSIGNAL, so a peer that went away is the
// error EPIPE instead of SIGPIPE.
OptionalError sendAll(int fd, std::string_view bytes);

// Everything up to end of file. More than `maxBytes` is the error EFBIG.
Result<std::string> readAll(int fd, std::size_t maxBytes);

// One read() of at most `size` bytes; 0 is end of file. EAGAIN (nothing to read on a
// non-blocking descriptor) is returned as an error: callers check its code.
Result<std::size_t> readSome(int fd, char* buffer, std::size_t size);
// One send() with MSG_NOSIGNAL of at most `size` bytes; how many went. EAGAIN as for
// readSome.
Result<std::size_t> sendSome(int fd, const void* bytes, std::size_t size);
// One sendmsg() with MSG_NOSIGNAL of the pieces one after the other (at most
// kMaxSendPieces), gathered without copying them; how many bytes went, which may end
// inside any piece. EAGAIN as for readSome.
inline constexpr std::size_t kMaxSendPieces = 8;
Result<std::size_t> sendSome(int fd, std::span<const std::string_view> pieces);

// Appends `bytes` to the regular file at `path`, creating it with `mode` (less the
// umask) when it is missing. A link at `path` is not followed (ELOOP), opening never
// waits (ENXIO for a FIFO without a reader), and anything else that is not a regular
// file is not written (EINVAL).
OptionalError appendToFile(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace platform
