// The baseline of the agent's start-up: a program that only opens the agent's listening
// socket, where the agent's listener opens it (the user's service folder, the service
// named by the first argument), and answers each peer by closing the connection, so a
// client can tell "listening" from "served" the same way for both programs.
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/runtime/LocalSocket.h"
#include "platform/xpc/ServiceDirectory.h"

int main(int argc, char** argv) {
  if (argc != 2) return EXIT_FAILURE;
  auto path = platform::xpc::ServiceDirectory::socketPath(argv[1]);
  if (!path) return EXIT_FAILURE;
  if (platform::removeStaleSocket(path.value())) return EXIT_FAILURE;
  auto listener =
      platform::bindLocalSocket(path.value(), platform::SocketType::stream, S_IRUSR | S_IWUSR);
  if (!listener) return EXIT_FAILURE;
  for (;;) {
    // Blocking: the program sleeps between peers, as an idle listener should.
    auto peer = platform::acceptConnection(listener.value().get(), false);
    if (!peer && peer.error().code != ECONNABORTED) return EXIT_FAILURE;
  }
}
