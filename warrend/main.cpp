#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/keychain/KeychainServiceMessages.h"
#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Fatal.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/ScopedUmask.h"
#include "platform/runtime/SysLog.h"
#include "warrend/ConnectionLoop.h"
#include "warrend/GpbIntConnection.h"
#include "warrend/KeychainConnection.h"
#include "warrend/KeychainSecret.h"
#include "warrend/KillSwitch.h"
#include "warrend/PeerTrust.h"
#include "warrend/PersistenStoreManager.h"
#include "warrend/ProductFolders.h"
#include "warrend/SocketListener.h"

namespace {

constexpr const char* kRunFolder = "/Library/Application Support/VyrTulnet/run";
constexpr const char* kSocketPath = "/Library/Application Support/VyrTulnet/run/service.sock";
constexpr const char* kPidPath = "/Library/Application Support/VyrTulnet/run/service.pid";
constexpr mode_t kSocketMode = 0666;
constexpr mode_t kRunFolderMode = 0755;

// Removes the product's IPsec service and the client identity it uses. Every failure
// is silent: the uninstall script runs on regardless.
void uninstall() {
  const auto ipsec = warrend::PersistenStoreManager::ipsecSectionWithUserDefinedName(
      warrend::PersistenStoreManager::kDefaultUserDefinedName);
  if (ipsec) {
    const auto found = ipsec->find("XAuthName");
    const std::string* name = found == ipsec->end() ? nullptr : found->second.asString();
    if (name) {
      if (auto secret = warrend::KeychainSecret::create()) {
        std::string ignored;
        secret->removePKCS12(*name, &ignored);
      }
    }
  }
  warrend::PersistenStoreManager::removeServiceWithUserDefinedName(
      warrend::PersistenStoreManager::kDefaultUserDefinedName);
}

int serve() {
  if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    platform::syslogLine(LOG_ERR, "Could not ignore SIGPIPE");
    return 0;
  }
  // Binding needs the folder, and nothing else creates it on a fresh installation. Its
  // mode is exactly kRunFolderMode, whatever mask the daemon was started with.
  const std::string runFolder = platform::paths::resolve(kRunFolder);
  {
    const platform::ScopedUmask noMask(0);
    // A failure is left to what follows: binding the socket there then fails and says so.
    platform::createDirectories(runFolder, kRunFolderMode);
  }
  // Whoever could write into these folders could swap the daemon's files and socket.
  if (const auto unsafe = warrend::ProductFolders::findUnsafe(::geteuid())) {
    platform::fatal(*unsafe);
  }
  warrend::ProductFolders::removeInterruptedWrites();

  // Lives for the whole process: the loop's queue refers to it until exit.
  static warrend::ConnectionLoop loop;
  loop.run();

  // The agent reads the shared secret from the keychain before it first asks for
  // anything, so the secret must exist before the first client is served. Each
  // connection tries again when this fails.
  warrend::KeychainSecret::create();

  // Before the first client: a kill-switch request served without it would be answered
  // as done while nothing was set.
  warrend::KillSwitch::create(loop)->resume();

  const auto clock = platform::Clock::system();
  const auto trust = warrend::PeerTrust::forThisDaemon();
  auto listener = warrend::SocketListener::create(
      loop, platform::paths::resolve(kSocketPath), kSocketMode,
      [clock, trust](warrend::ConnectionLoop& owner,
                     int fd) -> std::shared_ptr<warrend::Connection> {
        return warrend::GpbIntConnection::create(owner, fd, clock, trust);
      });
  listener->resume();
  // The system keychain's reads for the product's programs that run as other users.
  warrend::SocketListener::create(
      loop, platform::keychain::KeychainServiceMessages::socketPath(), kSocketMode,
      [trust](warrend::ConnectionLoop& owner, int fd) -> std::shared_ptr<warrend::Connection> {
        return warrend::KeychainConnection::create(owner, fd, trust);
      })
      ->resume();

  platform::writeFileAtomically(platform::paths::resolve(kPidPath),
                                std::to_string(static_cast<unsigned long>(::getpid())), 0644);
  platform::DispatchQueue::main()->run();
  return 0;
}

// Detaches from the starter's terminal. The three standard numbers are taken by
// /dev/null rather than left free: otherwise the next socket or file would take them,
// and a fatal error's text (written to standard error) would land in a client's stream.
void detachStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::close(fd);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::open("/dev/null", O_RDWR);
}

}  // namespace

int main(int argc, char** argv) {
  detachStandardDescriptors();
  if (argc == 2 && std::strcmp(argv[1], "uninstall") == 0) {
    uninstall();
    return 0;
  }
  return serve();
}
