// Feeds an arbitrary byte stream from a peer through the daemon's frame reader and
// parses every payload it hands on as a service envelope.
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "hlmsg.pb.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/SysLog.h"
#include "warrend/ConnectionLoop.h"
#include "warrend/GpbConnection.h"
#include "warrend/PeerTrust.h"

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
  auto pair = platform::localSocketPair(platform::SocketType::stream);
  if (!pair) return 0;
  auto [ours, peer] = pair.take();
  warrend::ConnectionLoop loop;
  auto reader = EnvelopeReader::create(loop, ours.release());
  reader->resume();

  // Small inputs fit the socket buffer whole (a larger one is cut where the buffer is
  // full); the peer then hangs up, so the reader sees every byte and then the end of
  // the stream.
  if (platform::setNonBlocking(peer.get())) return 0;
  [[maybe_unused]] const auto cut =
      platform::sendAll(peer.get(), std::string_view(reinterpret_cast<const char*>(data), size));
  peer.reset();
  while (reader->fd() >= 0) {
    loop.wakeup();
    loop.runPass();
  }
  return 0;
}
