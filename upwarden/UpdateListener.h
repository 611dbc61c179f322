#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "upwarden/LineBuffer.h"
#include "upwarden/UpdateSocket.h"
#include "upwarden/UserInitScript.h"

namespace upwarden {

// Serves the update socket: one connection at a time, one line per connection, and the
// user-init script run with that line's words. Only the agent's own user and root are
// served; any other peer ends the agent.
class UpdateListener {
 public:
  // How long a peer has for its whole line. Peers are served one at a time, so one that
  // connects and sends nothing (or a byte now and then) would hold off every later peer;
  // a local updater writes its line at once.
  static constexpr std::chrono::milliseconds kLineTimeLimit{10'000};

  UpdateListener(std::unique_ptr<UpdateSocket> socket, UserInitScript script,
                 std::chrono::milliseconds lineTimeLimit = kLineTimeLimit);

  // Serves connections one after another until one ends the agent; returns the exit
  // status.
  int serve();
  // Accepts the next connection and serves it. An exit status when the agent must end.
  std::optional<int> serveNext();

 private:
  enum class Reading { kLine, kIncomplete, kFailed };

  // Receives until `buffer` holds a complete line, the peer gives up, the line does not
  // fit or its time is up.
  Reading readLine(int connection, LineBuffer& buffer) const;
  // Ends serving: closes the socket, removes its file and hands back `status`.
  int stop(int status);

  std::unique_ptr<UpdateSocket> socket_;
  const UserInitScript script_;
  const std::chrono::milliseconds lineTimeLimit_;
};

}  // namespace upwarden
