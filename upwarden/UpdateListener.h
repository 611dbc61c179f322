#pragma once

#include <memory>
#include <optional>

#include "LineBuffer.h"
#include "UpdateSocket.h"
#include "UserInitScript.h"

namespace upwarden {

// Serves the update socket: one connection at a time, one line per connection, and the
// user-init script run with that line's words. Only the agent's own user and root are
// served; any other peer ends the agent.
class UpdateListener {
 public:
  UpdateListener(std::unique_ptr<UpdateSocket> socket, UserInitScript script);

  // Serves connections one after another until one ends the agent; returns the exit
  // status.
  int serve();
  // Makes the socket accept connections again (backlog 1). An exit status when the
  // agent must end.
  std::optional<int> listen();
  // Accepts the next connection and serves it. An exit status when the agent must end.
  std::optional<int> serveNext();

 private:
  enum class Reading { kLine, kIncomplete, kFailed };

  // Receives until `buffer` holds a complete line, the peer gives up or the line does
  // not fit.
  static Reading readLine(int connection, LineBuffer& buffer);
  // Ends serving: closes the socket, removes its file and hands back `status`.
  int stop(int status);

  std::unique_ptr<UpdateSocket> socket_;
  const UserInitScript script_;
};

}  // namespace upwarden
