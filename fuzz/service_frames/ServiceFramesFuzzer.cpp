// Feeds an arbitrary byte stream from a peer through the daemon's frame reader and
// parses every payload it hands on as a service envelope.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "ConnectionLoop.h"
#include "GpbConnection.h"
#include "PeerTrust.h"
#include "hlmsg.pb.h"
#include "runtime/SysLog.h"

namespace {

class EnvelopeReader final : public warrend::GpbConnection {
 public:
  static std::shared_ptr<EnvelopeReader> create(warrend::ConnectionLoop& loop, int fd) {
    return std::shared_ptr<EnvelopeReader>(new EnvelopeReader(loop, fd));
  }

 protected:
  void processMsg(const std::uint8_t* data, std::size_t length) override {
    HlmMsg msg;
    if (msg.ParseFromArray(data, static_cast<int>(length))) {
      std::string again;
      msg.SerializeToString(&again);
    }
  }

 private:
  // Trusted like the agent (its own user running this program), so frames get the
  // full size limit.
  EnvelopeReader(warrend::ConnectionLoop& loop, int fd)
      : GpbConnection(loop, fd, warrend::PeerTrust(::geteuid(), std::nullopt, "/proc/self/exe")) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::LogCapture quiet;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  warrend::ConnectionLoop loop;
  auto reader = EnvelopeReader::create(loop, fds[0]);
  reader->resume();

  // Small inputs fit the socket buffer whole; the peer then hangs up, so the
  // reader sees every byte and then the end of the stream.
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fds[1]);
  while (reader->fd() >= 0) {
    loop.wakeup();
    loop.runPass();
  }
  return 0;
}
