#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ConnectionLoop.h"
#include "GpbIntConnection.h"
#include "SocketListener.h"
#include "runtime/AtomicFile.h"
#include "runtime/DispatchQueue.h"
#include "runtime/Paths.h"
#include "runtime/SysLog.h"

namespace {

constexpr const char* kRunFolder = "/Library/Application Support/VyrTulnet/run";
constexpr const char* kSocketPath = "/Library/Application Support/VyrTulnet/run/service.sock";
constexpr const char* kPidPath = "/Library/Application Support/VyrTulnet/run/service.pid";
constexpr mode_t kSocketMode = 0666;

int serve() {
  if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    platform::syslogLine(LOG_ERR, "Could not ignore SIGPIPE");
    return 0;
  }
  // Lives for the whole process: the loop's queue refers to it until exit.
  static warrend::ConnectionLoop loop;
  loop.run();

  const std::string runFolder = platform::paths::resolve(kRunFolder);
  std::error_code ignored;
  // Binding needs the folder; a fresh installation may not have it yet.
  std::filesystem::create_directories(runFolder, ignored);

  const auto clock = platform::Clock::system();
  auto listener = warrend::SocketListener::create(
      loop, platform::paths::resolve(kSocketPath), kSocketMode,
      [clock](warrend::ConnectionLoop& owner, int fd) -> std::shared_ptr<warrend::Connection> {
        return warrend::GpbIntConnection::create(owner, fd, clock);
      });
  listener->resume();

  platform::writeFileAtomically(platform::paths::resolve(kPidPath), std::to_string(::getpid()),
                                0644);
  platform::DispatchQueue::main()->run();
  return 0;
}

}  // namespace

int main() {
  // Whatever the daemon opens next takes these numbers.
  ::close(STDIN_FILENO);
  ::close(STDOUT_FILENO);
  ::close(STDERR_FILENO);
  return serve();
}
