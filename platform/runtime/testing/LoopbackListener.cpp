#include "platform/runtime/testing/LoopbackListener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/runtime/Fatal.h"

namespace platform::testing {

LoopbackListener::LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // The port stays 0, so bind takes a free one; getsockname then reads it back into `address`.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!fd_ || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd_.get(), 16) != 0 ||
      ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fatal("LoopbackListener: no loopback port");
  }
  port_ = ntohs(address.sin_port);
}

}  // namespace platform::testing
