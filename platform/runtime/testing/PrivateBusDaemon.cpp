/*
 * Spawns dbus-daemon as a child process that listens at the given socket path. ready polls the
 * socket table until the daemon listens, and the destructor sends SIGTERM and reaps the child. A
 * failed spawn leaves pid -1, so ready returns false and the destructor does nothing.
 */
#include "platform/runtime/testing/PrivateBusDaemon.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/runtime/testing/ListeningSocket.h"
#include "platform/runtime/testing/WaitUntil.h"

extern char** environ;

namespace platform::testing {
namespace {

constexpr const char* kDaemon = "/usr/bin/dbus-daemon";

}  // namespace

bool PrivateBusDaemon::available() { return ::access(kDaemon, X_OK) == 0; }

PrivateBusDaemon::PrivateBusDaemon(const std::string& socketPath) : socketPath_(socketPath) {
  std::vector<std::string> arguments = {"dbus-daemon", "--session", "--nofork",
                                        "--address=" + address()};
  std::vector<char*> argv;
  // argv points into the strings of `arguments`, which live until posix_spawn returns.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // With --nofork the daemon stays in the spawned process, so pid_ is the process to stop and wait
  // for.
  if (::posix_spawn(&pid_, kDaemon, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
}

PrivateBusDaemon::~PrivateBusDaemon() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

bool PrivateBusDaemon::ready(std::chrono::milliseconds limit) const {
  return pid_ > 0 && waitUntil([&] { return socketListening(socketPath_); }, limit);
}

}  // namespace platform::testing
