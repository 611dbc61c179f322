#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hlmsg.pb.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace e2e {

// A temporary root folder laid out like an installation, removed when destroyed. While
// it lives it is the root of this process (platform::paths) and of the programs it starts.
class TemporaryRoot {
 public:
  TemporaryRoot();

  const std::filesystem::path& path() const { return path_; }
  // `productPath` is absolute ("/Library/…"); the result lies inside the root.
  std::filesystem::path operator/(const std::string& productPath) const;
  // Writes an executable shell script at `productPath`.
  void writeScript(const std::string& productPath, const std::string& body) const;
  // Writes a plain file at `productPath`, creating its folders.
  void writeFile(const std::string& productPath, const std::string& contents) const;
  // Lets other users reach the root's folders, as on an installed system.
  void openToOtherUsers() const;
  // Makes this test program the installed agent: the daemon then trusts it as a peer,
  // and the shared secret's access list names it.
  void installThisProgramAsAgent() const;
  // Where the daemon under this root looks for the installed agent.
  std::filesystem::path agentExecutable() const;

 private:
  platform::testing::TemporaryRoot root_;
  std::filesystem::path path_;
};

// The built warrend binary running under a temporary root.
class DaemonProcess {
 public:
  static constexpr const char* kSocket = "/Library/Application Support/VyrTulnet/run/service.sock";
  static constexpr const char* kPidFile = "/Library/Application Support/VyrTulnet/run/service.pid";

  DaemonProcess(const TemporaryRoot& root, std::vector<std::string> arguments = {});
  // Another of the product's background programs, built at `executable`.
  DaemonProcess(const TemporaryRoot& root, std::string executable,
                std::vector<std::string> arguments);
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until the service socket accepts connections (serving mode); false as soon as
  // the process ended.
  bool waitUntilServing(std::chrono::seconds limit = std::chrono::seconds(20)) const;
  // Waits for the process to exit and returns its exit status (-1 on a signal or time-out).
  int waitForExit(std::chrono::seconds limit = std::chrono::seconds(20));

 private:
  const TemporaryRoot& root_;
  pid_t pid_ = -1;
};

// One client connection to the service socket speaking framed envelopes.
class ServiceClient {
 public:
  explicit ServiceClient(const TemporaryRoot& root);
  bool connected() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  void sendRaw(const std::string& bytes) const;
  void send(const HlmMsg& msg) const;
  // The next reply, or nothing when none arrives within `limit` or the frame is bad.
  std::optional<HlmMsg> receive(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // A request with the given opcode and id, and its reply within `limit`.
  std::optional<HlmMsg> call(HlmMsg request, std::uint64_t id = 1,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  platform::UniqueFd fd_;
};

std::string frame(const std::string& payload);
HlmMsg request(HlmMsgOpcode opcode);

}  // namespace e2e
