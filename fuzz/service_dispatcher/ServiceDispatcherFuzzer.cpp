// Hands arbitrary payloads to the daemon's request dispatcher, with every store
// (keychain, network preferences, config.plist, update.conf) under a temporary root,
// and runs the loop so that replies are written.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ConnectionLoop.h"
#include "GpbIntConnection.h"
#include "PeerTrust.h"
#include "runtime/SysLog.h"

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

const std::string& temporaryRoot() {
  static const std::string root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vyr-fuzz-XXXXXX").string();
    ::mkdtemp(pattern.data());
    ::setenv("VYRTULNET_ROOT", pattern.c_str(), 1);
    std::filesystem::create_directories(pattern + "/Library/Application Support/VyrTulnet/config");
    return pattern;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  temporaryRoot();
  platform::LogCapture quiet;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  warrend::ConnectionLoop loop;
  auto connection = FuzzedConnection::create(loop, fds[0]);
  connection->resume();
  connection->processMsg(data, size);
  // Write what was queued; the peer never answers, so the writes end when the queue
  // is empty or the socket buffer is full.
  for (int pass = 0; pass < 4 && connection->wantWrite(); ++pass) {
    loop.wakeup();
    loop.runPass();
  }
  ::close(fds[1]);
  return 0;
}
