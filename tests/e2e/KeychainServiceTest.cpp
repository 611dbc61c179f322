// The system keychain read by programs of other users through the daemon (fork and
// setuid: skipped unless the tests run as the superuser).
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainServiceMessages.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/testing/BinaryPropertyListBuilder.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "tests/e2e/DaemonProcess.h"
#include "warrend/KeychainSecret.h"
#include "warrend/PeerTrust.h"

namespace e2e {
namespace {

namespace keychain = platform::keychain;

constexpr uid_t kNobody = 65534;

// Runs `body` in a child process as `uid` with `groups` and returns its exit status.
template <typename Body>
int asUser(uid_t uid, const std::vector<gid_t>& groups, Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(uid) != 0 ||
        ::setuid(uid) != 0) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The shared secret as this process reads it: the status, and the secret when read.
std::pair<keychain::Status, std::string> readSecret() {
  keychain::KeychainQuery query;
  query.service = warrend::KeychainSecret::kService;
  query.account = warrend::KeychainSecret::account(warrend::KeychainSecret::kSecretItem);
  query.returnData = true;
  std::vector<keychain::KeychainItem> items;
  const auto system = keychain::Keychain::system();
  if (!system) return {keychain::status::kNoSuchKeychain, ""};
  const keychain::Status status = system->copyMatching(query, items);
  return {status, items.size() == 1 ? items.front().data : ""};
}

// Whether the keychain's socket accepts a connection, waiting for it a while: the daemon
// binds it just after the service socket that DaemonProcess::waitUntilServing watches.
bool keychainServing() {
  return platform::testing::waitUntil([] {
    return static_cast<bool>(platform::connectLocalSocket(
        keychain::KeychainServiceMessages::socketPath(), platform::SocketType::stream));
  });
}

// The agent reads the secret before its first request, so it must not wait for one.
TEST(KeychainServiceTest, TheSharedSecretExistsOnceTheDaemonServes) {
  TemporaryRoot root;
  root.installThisProgramAsAgent();
  DaemonProcess daemon(root);
  ASSERT_TRUE(daemon.waitUntilServing());

  const auto [status, secret] = readSecret();
  EXPECT_EQ(status, keychain::status::kSuccess);
  EXPECT_FALSE(secret.empty());
}

TEST(KeychainServiceTest, TheAgentOfAMemberReadsTheSharedSecretAndAStrangerIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to switch users";
  const group* users = ::getgrnam("users");
  if (!users) GTEST_SKIP() << "needs a group named users";
  TemporaryRoot root;
  root.openToOtherUsers();
  root.installThisProgramAsAgent();
  const platform::testing::ScopedEnvironment setting(warrend::PeerTrust::kGroupVariable,
                                                     users->gr_name);
  DaemonProcess daemon(root);
  ASSERT_TRUE(daemon.waitUntilServing());
  // The first client makes the daemon add the secret.
  ServiceClient(root).call(request(HLM_REQ_PING));

  const auto [status, secret] = readSecret();
  ASSERT_EQ(status, keychain::status::kSuccess);
  ASSERT_FALSE(secret.empty());
  // The other user reads it through that socket.
  ASSERT_TRUE(keychainServing());

  const auto outcome = [&](const std::vector<gid_t>& groups) {
    return asUser(kNobody, groups, [&] {
      const auto [read, value] = readSecret();
      if (read == keychain::status::kAuthorizationFailed) return 1;
      return read == keychain::status::kSuccess && value == secret ? 0 : 2;
    });
  };
  EXPECT_EQ(outcome({users->gr_gid}), 0);
  EXPECT_EQ(outcome({}), 1);
}

// The daemon serves both of its sockets from one loop: a request that took it long to
// read would hold up every other client.
TEST(KeychainServiceTest, ARequestThatExpandsIsRefusedAndOtherClientsAreServedMeanwhile) {
  TemporaryRoot root;
  root.installThisProgramAsAgent();
  DaemonProcess daemon(root);
  ASSERT_TRUE(daemon.waitUntilServing());

  // 155 bytes that a reader following every shared reference builds into 10^8 objects.
  const std::string bomb = platform::testing::BinaryPropertyListBuilder::sharedReferenceBomb(7, 14);
  // The keychain socket may come up just after the service socket that the wait watched.
  platform::Result<platform::UniqueFd> keychainClient = platform::Error::posix(ENOENT);
  ASSERT_TRUE(platform::testing::waitUntil([&] {
    keychainClient = platform::connectLocalSocket(keychain::KeychainServiceMessages::socketPath(),
                                                  platform::SocketType::stream);
    return static_cast<bool>(keychainClient);
  }));
  const timeval limit{20, 0};
  ::setsockopt(keychainClient.value().get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ASSERT_FALSE(platform::sendAll(keychainClient.value().get(), bomb));
  ::shutdown(keychainClient.value().get(), SHUT_WR);

  const auto pong = ServiceClient(root).call(request(HLM_REQ_PING));
  ASSERT_TRUE(pong);
  EXPECT_FALSE(pong->has_error());
  // Refused: the connection closes without an answer.
  const auto answer = platform::readAll(keychainClient.value().get(), 1 << 20);
  ASSERT_TRUE(answer) << answer.error().description;
  EXPECT_EQ(answer.value(), "");
  EXPECT_TRUE(ServiceClient(root).call(request(HLM_REQ_PING)));
}

}  // namespace
}  // namespace e2e
