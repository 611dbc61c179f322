/*
 * Builds the harness the end-to-end tests run against. TemporaryRoot makes a scratch tree that
 * stands in for the filesystem root, with the product folders in place. DaemonProcess spawns the
 * daemon (or another executable) with VYRTULNET_ROOT and HOME pointing at that tree, and kills and
 * reaps it when destroyed. ServiceClient connects to the daemon's socket under the same tree,
 * sends framed, serialized HlmMsg requests and decodes one reply per receive. Tests create the
 * root first, then the daemon, then wait until it serves before opening clients.
 */
#include "tests/e2e/DaemonProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "common/serviceframe/FrameDecoder.h"
#include "common/serviceframe/ServiceFrame.h"
#include "platform/keychain/KeychainServiceMessages.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/testing/SocketPathRoom.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "warrend/KeychainSecret.h"
#include "warrend/SocketListener.h"

extern char** environ;

namespace e2e {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TemporaryRoot::TemporaryRoot() : path_(root_.path()) {
  // The daemon's longest socket path: the other programs' are shorter, Upwarden's aside.
  platform::testing::SocketPathRoom::require(
      platform::keychain::KeychainServiceMessages::socketPath(),
      warrend::SocketListener::kMaxPathLength + 1);
  // Modes set whatever the tests' mask: the daemon refuses product folders that others
  // could write into.
  for (const char* folder :
       {"/Library", "/Library/Application Support", "/Library/Application Support/VyrTulnet",
        "/Library/Application Support/VyrTulnet/run",
        "/Library/Application Support/VyrTulnet/config",
        "/Library/Application Support/VyrTulnet/hub",
        "/Library/Application Support/VyrTulnet/hub/modules"}) {
    // Each parent is listed on its own so that every level gets 0755. create_directories alone
    // would leave the intermediate folders at whatever the mask gives.
    fs::create_directories(*this / folder);
    fs::permissions(*this / folder, fs::perms(0755));
  }
}

// Product paths are absolute, and fs::path's own operator/ would let "/Library" replace the root
// entirely, so the strings are joined instead. For example, "/tmp/r" + "/Library" gives
// "/tmp/r/Library".
fs::path TemporaryRoot::operator/(const std::string& productPath) const {
  return fs::path(path_.string() + productPath);
}

void TemporaryRoot::writeScript(const std::string& productPath, const std::string& body) const {
  const fs::path file = *this / productPath;
  fs::create_directories(file.parent_path());
  // A shebang line is prepended, and the file is then set to 0755 regardless of the mask so that
  // other users' processes can run it.
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

void TemporaryRoot::writeFile(const std::string& productPath, const std::string& contents) const {
  const fs::path file = *this / productPath;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << contents;
}

// Only the root folder itself is opened, so that processes under other uids can walk down to the
// daemon's socket.
void TemporaryRoot::openToOtherUsers() const {
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

fs::path TemporaryRoot::agentExecutable() const {
  return warrend::KeychainSecret::agentExecutable();
}

void TemporaryRoot::installThisProgramAsAgent() const {
  const fs::path agent = agentExecutable();
  fs::create_directories(agent.parent_path());
  // The link points at the resolved test binary. create_symlink throws if a file already sits at
  // the agent path, so this is called once per root.
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), agent);
}

DaemonProcess::DaemonProcess(const TemporaryRoot& root, std::vector<std::string> arguments)
    : DaemonProcess(root, WARREND_PATH, std::move(arguments)) {}

DaemonProcess::DaemonProcess(const TemporaryRoot& root, std::string executable,
                             std::vector<std::string> arguments)
    : root_(root) {
  std::vector<std::string> words{executable};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The root's two values come first, and inherited entries with those names are dropped, so the
  // child sees only one of each.
  std::vector<std::string> environment{"VYRTULNET_ROOT=" + root.path().string(),
                                       "HOME=" + root.path().string()};
  for (char** entry = environ; *entry; ++entry) {
    if (!std::string_view(*entry).starts_with("VYRTULNET_ROOT=") &&
        !std::string_view(*entry).starts_with("HOME=")) {
      environment.emplace_back(*entry);
    }
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // posix_spawn does not search PATH, so executable must be a full path. On failure pid_ becomes
  // -1, which the destructor skips.
  if (::posix_spawn(&pid_, executable.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
  }
}

// The process is reaped after SIGKILL so that no zombie outlives the test.
DaemonProcess::~DaemonProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// A fresh connection is tried on each poll, and the loop stops early if the process has already
// exited. The result is true only when a connection succeeded and the process is still running.
bool DaemonProcess::waitUntilServing(std::chrono::seconds limit) const {
  bool ended = false;
  const bool serving = platform::testing::waitUntil(
      [&] {
        if (ServiceClient(root_).connected()) return true;
        ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        return ended;
      },
      limit);
  return serving && !ended;
}

int DaemonProcess::waitForExit(std::chrono::seconds limit) {
  int status = 0;
  if (!platform::testing::waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                    limit)) {
    return -1;
  }
  // The process is already reaped here, so pid_ is cleared to keep the destructor from signalling
  // a pid that may have been reused.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ServiceClient::ServiceClient(const TemporaryRoot& root) {
  auto connected = platform::connectLocalSocket((root / DaemonProcess::kSocket).string(),
                                                platform::SocketType::stream);
  // fd_ stays empty when the connection fails.
  if (connected) fd_ = connected.take();
}

void ServiceClient::sendRaw(const std::string& bytes) const {
  // Send errors are dropped; the test notices them when receive times out or finds the socket
  // closed.
  [[maybe_unused]] const auto error = platform::sendAll(fd_.get(), bytes);
}

void ServiceClient::send(const HlmMsg& msg) const { sendRaw(frame(msg.SerializeAsString())); }

std::optional<HlmMsg> ServiceClient::receive(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  common::FrameDecoder decoder;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{fd_.get(), POLLIN, 0};
    // Returns nullopt on timeout, on a closed socket, on a read error, on a framing error, or when
    // the payload does not parse as HlmMsg.
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    // Only the rest of the frame under way: bytes of a later reply stay in the socket.
    const std::span<char> space = decoder.receiveSpace();
    const auto count = platform::readSome(fd_.get(), space.data(), space.size());
    if (!count || count.value() == 0) return std::nullopt;
    const auto status = decoder.commit(count.value());
    if (status == common::FrameDecoder::Status::needMore) continue;
    if (status != common::FrameDecoder::Status::payloadReady) return std::nullopt;
    HlmMsg msg;
    if (!msg.ParseFromString(decoder.takePayload())) return std::nullopt;
    return msg;
  }
}

// The request is taken by value, so setting client_data leaves the caller's message untouched. The
// reply is whichever frame arrives next; it is not matched by id.
std::optional<HlmMsg> ServiceClient::call(HlmMsg request, std::uint64_t id,
                                          std::chrono::milliseconds limit) const {
  request.set_client_data(id);
  send(request);
  return receive(limit);
}

std::string frame(const std::string& payload) { return common::ServiceFrame::frame(payload); }

HlmMsg request(HlmMsgOpcode opcode) {
  HlmMsg msg;
  msg.set_type(HLM_MSG_REQUEST);
  msg.set_opcode(opcode);
  return msg;
}

}  // namespace e2e
