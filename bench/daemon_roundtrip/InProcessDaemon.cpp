/*
 * Builds the daemon's serving parts on one loop: a listener at socketPath_ under the temporary
 * root, whose accepted descriptors each become a request connection, and a kill switch.
 */
#include "bench/daemon_roundtrip/InProcessDaemon.h"

#include "platform/runtime/Clock.h"
#include "platform/runtime/Directories.h"
#include "warrend/GpbIntConnection.h"
#include "warrend/KillSwitch.h"
#include "warrend/PeerTrust.h"
#include "warrend/SocketListener.h"

namespace bench {

InProcessDaemon::InProcessDaemon()
    : socketPath_(root_.resolve("/Library/Application Support/VyrTulnet/run/service.sock")) {
  platform::createParentDirectories(socketPath_, 0755);
  loop_.run();
  const auto clock = platform::Clock::system();
  // The clock and peer trust are made once and shared by every connection the listener creates.
  warrend::SocketListener::create(
      loop_, socketPath_, 0666,
      [clock, trust = warrend::PeerTrust::forThisDaemon()](
          warrend::ConnectionLoop& owner, int fd) -> std::shared_ptr<warrend::Connection> {
        return warrend::GpbIntConnection::create(owner, fd, clock, trust);
      })
      ->resume();
  warrend::KillSwitch::create(loop_)->resume();
}

}  // namespace bench
