/*
 * Starts the agent: opens the system log, binds the update socket for the real user's uid and
 * serves it with the user-init script, returning serving's exit status.
 */
#include <syslog.h>
#include <unistd.h>

#include "platform/runtime/Paths.h"
#include "upwarden/UpdateListener.h"

namespace {

constexpr const char* kLogIdentity = "com.trunex.osx.tulnet.Upwarden";

}  // namespace

int main() {
  ::openlog(kLogIdentity, 0, LOG_USER);
  auto socket = upwarden::UpdateSocket::create(upwarden::UpdateSocket::pathForUser(::getuid()));
  // create() has already logged why.
  if (!socket) return 1;
  upwarden::UpdateListener listener(
      std::move(socket),
      upwarden::UserInitScript(platform::paths::resolve(upwarden::UserInitScript::kPath)));
  return listener.serve();
}
