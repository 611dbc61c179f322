// Hands arbitrary payloads to the daemon's request dispatcher, with every store
// (keychain, network preferences, config.plist, update.conf) under a temporary root,
// and runs the loop so that replies are written.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "warrend/ConnectionLoop.h"
#include "warrend/GpbIntConnection.h"
#include "warrend/PeerTrust.h"

namespace {

class FuzzedConnection final : public warrend::GpbIntConnection {
 public:
  static std::shared_ptr<FuzzedConnection> create(warrend::ConnectionLoop& loop, int fd) {
    return std::shared_ptr<FuzzedConnection>(new FuzzedConnection(loop, fd));
  }
  using GpbIntConnection::processMsg;

 private:
  // Trusted like the agent (its own user running this program), so every handler is
  // reached.
  FuzzedConnection(warrend::ConnectionLoop& loop, int fd)
      : GpbIntConnection(loop, fd, platform::Clock::system(),
                         warrend::PeerTrust(::geteuid(), std::nullopt, "/proc/self/exe")) {}
};

// One root for the whole run, with the daemon's settings folder; removed when the
// process ends.
struct FuzzRoot {
  FuzzRoot() {
    std::filesystem::create_directories(
        root.resolve("/Library/Application Support/VyrTulnet/config"));
  }
  const platform::testing::TemporaryRoot root;
};

void useTemporaryRoot() { static const FuzzRoot root; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  useTemporaryRoot();
  platform::LogCapture quiet;
  auto pair = platform::localSocketPair(platform::SocketType::stream);
  if (!pair) return 0;
  auto [ours, peer] = pair.take();
  warrend::ConnectionLoop loop;
  auto connection = FuzzedConnection::create(loop, ours.release());
  connection->resume();
  connection->processMsg(data, size);
  // Write what was queued; the peer never answers, so the writes end when the queue
  // is empty or the socket buffer is full.
  for (int pass = 0; pass < 4 && connection->wantWrite(); ++pass) {
    loop.wakeup();
    loop.runPass();
  }
  return 0;
}
