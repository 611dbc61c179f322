// Start-up of the real daemon against folders and files that others may have tampered
// with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/e2e/DaemonProcess.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both folders are checked at start-up; opening either one to every user makes the daemon stop.
constexpr const char* kRunFolder = "/Library/Application Support/VyrTulnet/run";
constexpr const char* kConfigFolder = "/Library/Application Support/VyrTulnet/config";
constexpr const char* kConfigPlist = "/Library/Application Support/VyrTulnet/config/config.plist";

// A process id that no process holds now: a child that has ended and been reaped.
pid_t endedProcessId() {
  // The child exits at once and waitpid reaps it, so no running process holds its id.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// For each folder, a fresh root with that folder at mode 0777 makes the daemon exit with
// EX_SOFTWARE before creating the socket or the pid file.
TEST(DaemonStartupTest, AProductFolderOthersCouldWriteIntoStopsTheStart) {
  for (const char* folder : {kRunFolder, kConfigFolder}) {
    TemporaryRoot root;
    fs::permissions(root / folder, fs::perms(0777));
    DaemonProcess daemon(root);
    EXPECT_EQ(daemon.waitForExit(), EX_SOFTWARE) << folder;  // ended by the fatal path
    EXPECT_FALSE(fs::exists(root / DaemonProcess::kSocket)) << folder;
    EXPECT_FALSE(fs::exists(root / DaemonProcess::kPidFile)) << folder;
  }
}

TEST(DaemonStartupTest, TemporaryFilesOfInterruptedWritesAreRemovedAtStart) {
  TemporaryRoot root;
  // Each leftover name ends in the id of a process that has ended, so no running writer can still
  // own it.
  const std::string ended = std::to_string(endedProcessId());
  const std::string leftovers[] = {
      std::string(kConfigPlist) + ".tmp." + ended + ".17",
      std::string(kRunFolder) + "/service.pid.tmp." + ended + ".3",
  };
  for (const auto& leftover : leftovers) root.writeFile(leftover, "partial");
  // A valid config.plist beside the leftovers must survive their removal.
  root.writeFile(kConfigPlist, "<plist version=\"1.0\"><dict/></plist>");

  DaemonProcess daemon(root);
  ASSERT_TRUE(daemon.waitUntilServing());
  for (const auto& leftover : leftovers) EXPECT_FALSE(fs::exists(root / leftover)) << leftover;
  EXPECT_TRUE(fs::exists(root / kConfigPlist));
}

// Reading a FIFO blocks until a writer opens it, and /dev/zero never ends; in both cases the
// daemon must still serve and answer at once.
TEST(DaemonStartupTest, AFifoOrADeviceLinkInPlaceOfConfigPlistNeverStallsTheDaemon) {
  const std::function<void(const fs::path&)> plant[] = {
      [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
      [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
  };
  for (const auto& planted : plant) {
    TemporaryRoot root;
    root.installThisProgramAsAgent();
    planted(root / kConfigPlist);
    DaemonProcess daemon(root);
    ASSERT_TRUE(daemon.waitUntilServing());
    ServiceClient client(root);
    ASSERT_TRUE(client.call(request(HLM_REQ_PING), 1));

    HlmMsg get = request(HLM_REQ_GET_VPN_NAME);
    get.set_client_data(2);
    client.send(get);
    // One second limits the reply, so a read stuck on the planted file fails the test quickly.
    const auto reply = client.receive(1s);
    ASSERT_TRUE(reply) << "no answer within a second";
    EXPECT_EQ(reply->client_data(), 2u);
    // The planted file yields no VPN name, and the ping afterwards shows the connection still
    // works.
    EXPECT_FALSE(reply->has_vpn_name());
    ASSERT_TRUE(client.call(request(HLM_REQ_PING), 3));
  }
}

}  // namespace
}  // namespace e2e
