#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/serviceframe/ServiceFrame.h"
#include "tests/e2e/DaemonProcess.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Runs `body` in a child process as a peer the daemon does not trust (nobody when the
// tests run as root; otherwise this user, which does not run the installed agent) and
// returns its exit status. Once `body` has returned, and before the child exits and so
// lets go of its connections, the parent runs `whileReady`.
template <typename Body>
int asUntrustedPeer(
    Body body, const std::function<void()>& whileReady = [] {}) {
  int ready[2];
  int proceed[2];
  if (::pipe(ready) != 0 || ::pipe(proceed) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(proceed[1]);
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(100);
    const int status = body();
    const char byte = 'r';
    if (::write(ready[1], &byte, 1) == 1) {
      char answer;
      [[maybe_unused]] const ssize_t ignored = ::read(proceed[0], &answer, 1);
    }
    ::_exit(status);
  }
  ::close(ready[1]);
  ::close(proceed[0]);
  char byte;
  if (::read(ready[0], &byte, 1) == 1) whileReady();
  ::close(proceed[1]);
  ::close(ready[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The daemon's resident memory in KiB.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Sends `bytes` without blocking past `deadline`; false once the daemon closed the
// connection.
bool sendUntilClosed(int fd, const std::string& bytes, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent =
        ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno != EAGAIN) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return true;
    pollfd entry{fd, POLLOUT, 0};
    ::poll(&entry, 1, static_cast<int>(left.count()));
  }
  return true;
}

// Whether the daemon closes the connection before `deadline`.
bool closedByDaemon(int fd, Clock::time_point deadline) {
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) != 1) return false;
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count == 0 || (count < 0 && errno != EAGAIN)) return true;
  }
}

class DaemonLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.openToOtherUsers();
    ASSERT_TRUE(daemon_.waitUntilServing());
    const auto reply = ServiceClient(root_).call(request(HLM_REQ_PING));
    ASSERT_TRUE(reply && !reply->has_error());
  }

  TemporaryRoot root_;
  DaemonProcess daemon_{root_};
};

TEST_F(DaemonLimitsTest, UntrustedPeersAnnouncingLargestFramesAreClosedAndTheDaemonStaysSmall) {
  constexpr int kConnections = 16;
  constexpr std::size_t kPushedBytes = 4 << 20;
  const long before = residentKiB(daemon_.pid());
  long during = -1;
  // Filled in the child, where they stay open until it exits.
  std::vector<ServiceClient> clients;
  const int status = asUntrustedPeer(
      [&] {
        const auto header = common::ServiceFrame::header(common::ServiceFrame::kMaxPayload);
        const std::string payload(kPushedBytes, 'p');
        for (int i = 0; i < kConnections; ++i) {
          clients.emplace_back(root_);
          if (!clients.back().connected()) return 1;
          clients.back().sendRaw(std::string(header.begin(), header.end()));
          sendUntilClosed(clients.back().fd(), payload, Clock::now() + std::chrono::seconds(5));
        }
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (const ServiceClient& client : clients) {
          if (!closedByDaemon(client.fd(), deadline)) return 2;
        }
        return 0;
      },
      // Measured while the peer still holds every connection open.
      [&] { during = residentKiB(daemon_.pid()); });
  EXPECT_EQ(status, 0) << "1: no connection, 2: a connection stayed open";
  ASSERT_GT(before, 0);
  // Had the daemon taken the announcements at their word, it would hold what was
  // pushed: 64 MiB here.
  EXPECT_LT(during - before, 16 * 1024) << "KiB grown";

  const auto reply = ServiceClient(root_).call(request(HLM_REQ_PING));
  EXPECT_TRUE(reply && !reply->has_error());
}

TEST_F(DaemonLimitsTest, UntrustedPeerThatNeverReadsItsRepliesIsClosed) {
  HlmMsg ping = request(HLM_REQ_PING);
  ping.set_client_data(1);
  const std::string bytes = frame(ping.SerializeAsString());
  const int status = asUntrustedPeer([&] {
    ServiceClient client(root_);
    if (!client.connected()) return 1;
    // Far more replies than the socket's buffers and the daemon's queue hold together.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 200000 && Clock::now() < deadline; ++i) {
      if (!sendUntilClosed(client.fd(), bytes, deadline)) return 0;
    }
    return 2;
  });
  EXPECT_EQ(status, 0) << "1: no connection, 2: never closed";

  const auto reply = ServiceClient(root_).call(request(HLM_REQ_PING));
  EXPECT_TRUE(reply && !reply->has_error());
}

}  // namespace
}  // namespace e2e
