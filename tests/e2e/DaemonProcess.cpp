#include "DaemonProcess.h"

#include "KeychainSecret.h"
#include "runtime/testing/ScopedEnvironment.h"
#include "serviceframe/ServiceFrame.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace e2e {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TemporaryRoot::TemporaryRoot() : path_(directory_.path()) {
  // Modes set whatever the tests' mask: the daemon refuses product folders that others
  // could write into.
  for (const char* folder :
       {"/Library", "/Library/Application Support", "/Library/Application Support/VyrTulnet",
        "/Library/Application Support/VyrTulnet/run",
        "/Library/Application Support/VyrTulnet/config",
        "/Library/Application Support/VyrTulnet/hub",
        "/Library/Application Support/VyrTulnet/hub/modules"}) {
    fs::create_directories(*this / folder);
    fs::permissions(*this / folder, fs::perms(0755));
  }
}

fs::path TemporaryRoot::operator/(const std::string& productPath) const {
  return fs::path(path_.string() + productPath);
}

void TemporaryRoot::writeScript(const std::string& productPath, const std::string& body) const {
  const fs::path file = *this / productPath;
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

void TemporaryRoot::writeFile(const std::string& productPath, const std::string& contents) const {
  const fs::path file = *this / productPath;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << contents;
}

void TemporaryRoot::openToOtherUsers() const {
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

fs::path TemporaryRoot::agentExecutable() const {
  platform::testing::ScopedEnvironment root("VYRTULNET_ROOT", path_.string());
  return warrend::KeychainSecret::agentExecutable();
}

void TemporaryRoot::installThisProgramAsAgent() const {
  const fs::path agent = agentExecutable();
  fs::create_directories(agent.parent_path());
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

  std::vector<std::string> environment{"VYRTULNET_ROOT=" + root.path().string(), "HOME=" + root.path().string()};
  for (char** entry = environ; *entry; ++entry) {
    if (!std::string_view(*entry).starts_with("VYRTULNET_ROOT=") &&
        !std::string_view(*entry).starts_with("HOME=")) {
      environment.emplace_back(*entry);
    }
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  if (::posix_spawn(&pid_, executable.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
  }
}

DaemonProcess::~DaemonProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool DaemonProcess::waitUntilServing(std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ServiceClient(root_).connected()) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return false;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

int DaemonProcess::waitForExit(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

ServiceClient::ServiceClient(const TemporaryRoot& root) {
  const std::string path = (root / DaemonProcess::kSocket).string();
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    fd_ = std::move(fd);
  }
}

void ServiceClient::sendRaw(const std::string& bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void ServiceClient::send(const HlmMsg& msg) const { sendRaw(frame(msg.SerializeAsString())); }

bool ServiceClient::readExactly(char* buffer, std::size_t size,
                                std::chrono::steady_clock::time_point deadline) const {
  std::size_t done = 0;
  while (done < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd_.get(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd_.get(), buffer + done, size - done, 0);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<HlmMsg> ServiceClient::receive(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  unsigned char header[8];
  if (!readExactly(reinterpret_cast<char*>(header), sizeof header, deadline)) return std::nullopt;
  if (!common::ServiceFrame::hasMagic(header)) return std::nullopt;
  const std::uint32_t length = common::ServiceFrame::payloadLength(header);
  std::string payload(length, '\0');
  if (!readExactly(payload.data(), length, deadline)) return std::nullopt;
  HlmMsg msg;
  if (!msg.ParseFromString(payload)) return std::nullopt;
  return msg;
}

std::optional<HlmMsg> ServiceClient::call(HlmMsg request, std::uint64_t id) const {
  request.set_client_data(id);
  send(request);
  return receive();
}

std::string frame(const std::string& payload) { return common::ServiceFrame::frame(payload); }

HlmMsg request(HlmMsgOpcode opcode) {
  HlmMsg msg;
  msg.set_type(HLM_MSG_REQUEST);
  msg.set_opcode(opcode);
  return msg;
}

}  // namespace e2e
