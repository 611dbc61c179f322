#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/ScopedUmask.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace {

using platform::SocketType;

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

bool closesOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
bool isNonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// A path in `folder` of exactly `length` bytes.
std::string pathOfLength(const std::string& folder, std::size_t length) {
  const std::string prefix = folder + "/";
  return prefix + std::string(length - prefix.size(), 's');
}

class LocalSocketTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDirectory folder_;
};

TEST_F(LocalSocketTest, PathsThatDoNotFitTheAddressAreRefusedBeforeAnythingIsCreated) {
  const std::string longest = pathOfLength(folder_.path(), platform::kMaxLocalSocketPathLength);
  const std::string tooLong = pathOfLength(folder_.path(), platform::kMaxLocalSocketPathLength + 1);

  auto refused = platform::bindLocalSocket(tooLong, SocketType::stream, 0600);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ENAMETOOLONG);
  EXPECT_EQ(refused.error().domain, platform::Error::kPosixDomain);
  EXPECT_EQ(platform::failedCall(refused.error()), "bind");
  EXPECT_EQ(refused.error().description.rfind("bind() failed: ", 0), 0u)
      << refused.error().description;
  EXPECT_FALSE(exists(tooLong));
  // The same rule truncates nothing on the connecting side.
  auto notConnected = platform::connectLocalSocket(tooLong, SocketType::stream);
  ASSERT_FALSE(notConnected);
  EXPECT_EQ(notConnected.error().code, ENAMETOOLONG);

  auto bound = platform::bindLocalSocket(longest, SocketType::stream, 0600);
  ASSERT_TRUE(bound) << bound.error().fullDescription();
  EXPECT_TRUE(platform::connectLocalSocket(longest, SocketType::stream));

  for (const std::string& odd : {std::string(), std::string("/tmp/a\0b", 8)}) {
    auto result = platform::bindLocalSocket(odd, SocketType::stream, 0600);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, EINVAL);
  }
}

TEST_F(LocalSocketTest, TheSocketFileGetsItsModeWhateverTheMaskInForce) {
  const mode_t modes[] = {0600, 0660, 0666, 0700, 0777};
  const platform::ScopedUmask usualMask(022);
  int index = 0;
  for (const mode_t mode : modes) {
    for (const SocketType type : {SocketType::stream, SocketType::datagram}) {
      const std::string path = folder_ / ("s" + std::to_string(index++));
      auto socket = platform::bindLocalSocket(path, type, mode);
      ASSERT_TRUE(socket) << socket.error().fullDescription();
      EXPECT_EQ(modeOf(path), mode) << std::oct << mode;
    }
  }
  // The mask of the process is given back.
  const mode_t now = ::umask(022);
  EXPECT_EQ(now, 022);
}

TEST_F(LocalSocketTest, AnExistingFileIsNeitherReplacedNorRemoved) {
  const std::string path = folder_ / "taken";
  ASSERT_FALSE(platform::appendToFile(path, "data", 0644));
  auto result = platform::bindLocalSocket(path, SocketType::stream, 0600);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, EADDRINUSE);
  EXPECT_EQ(modeOf(path), 0644);
}

TEST_F(LocalSocketTest, OnlyALeftOverSocketIsRemovedAsStale) {
  const std::string socketPath = folder_ / "left-over.sock";
  ASSERT_TRUE(platform::bindLocalSocket(socketPath, SocketType::stream, 0600));
  const std::string filePath = folder_ / "file";
  ASSERT_FALSE(platform::appendToFile(filePath, "x", 0600));
  const std::string linkPath = folder_ / "link";
  ASSERT_EQ(::symlink(socketPath.c_str(), linkPath.c_str()), 0);

  EXPECT_FALSE(platform::removeStaleSocket(folder_ / "missing"));
  for (const std::string& kept : {filePath, linkPath, folder_.path()}) {
    auto error = platform::removeStaleSocket(kept);
    ASSERT_TRUE(error) << kept;
    EXPECT_EQ(error->code, EEXIST);
    EXPECT_TRUE(exists(kept)) << kept;
  }
  EXPECT_FALSE(platform::removeStaleSocket(socketPath));
  EXPECT_FALSE(exists(socketPath));
  // Once removed, the path can be bound again.
  EXPECT_TRUE(platform::bindLocalSocket(socketPath, SocketType::stream, 0600));
}

TEST_F(LocalSocketTest, StreamConnectionsAreAcceptedWithThePeersCredentials) {
  const std::string path = folder_ / "service.sock";
  auto listener = platform::bindLocalSocket(path, SocketType::stream, 0600);
  ASSERT_TRUE(listener) << listener.error().fullDescription();
  ASSERT_FALSE(platform::setNonBlocking(listener.value().get()));

  auto nothingPending = platform::acceptConnection(listener.value().get());
  ASSERT_FALSE(nothingPending);
  EXPECT_EQ(nothingPending.error().code, EAGAIN);
  EXPECT_EQ(platform::failedCall(nothingPending.error()), "accept");

  auto client = platform::connectLocalSocket(path, SocketType::stream, /*nonBlocking=*/true);
  ASSERT_TRUE(client) << client.error().fullDescription();
  auto server = platform::acceptConnection(listener.value().get());
  ASSERT_TRUE(server) << server.error().fullDescription();
  for (const int fd : {listener.value().get(), client.value().get(), server.value().get()}) {
    EXPECT_TRUE(closesOnExec(fd));
    EXPECT_TRUE(isNonBlocking(fd));
  }

  auto peer = platform::socketPeer(server.value().get());
  ASSERT_TRUE(peer) << peer.error().fullDescription();
  EXPECT_EQ(peer.value().uid, ::geteuid());
  EXPECT_EQ(peer.value().gid, ::getegid());
  EXPECT_EQ(peer.value().pid, ::getpid());

  auto groups = platform::socketPeerGroups(server.value().get());
  ASSERT_TRUE(groups) << groups.error().fullDescription();
  std::vector<gid_t> ours(static_cast<std::size_t>(::getgroups(0, nullptr)));
  ours.resize(static_cast<std::size_t>(::getgroups(static_cast<int>(ours.size()), ours.data())));
  std::sort(ours.begin(), ours.end());
  std::sort(groups.value().begin(), groups.value().end());
  EXPECT_EQ(groups.value(), ours);

  ASSERT_FALSE(platform::sendAll(client.value().get(), "ping"));
  char buffer[8];
  auto got = platform::readSome(server.value().get(), buffer, sizeof buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buffer, got.value()), "ping");
}

TEST_F(LocalSocketTest, DatagramSocketsAreBoundWithoutListeningAndCarryMessages) {
  const std::string path = folder_ / "events.sock";
  auto receiver = platform::bindLocalSocket(path, SocketType::datagram, 0600);
  ASSERT_TRUE(receiver) << receiver.error().fullDescription();
  auto sender = platform::connectLocalSocket(path, SocketType::datagram);
  ASSERT_TRUE(sender) << sender.error().fullDescription();
  ASSERT_FALSE(platform::sendAll(sender.value().get(), "one"));
  ASSERT_FALSE(platform::sendAll(sender.value().get(), "two"));
  char buffer[16];
  for (const char* expected : {"one", "two"}) {
    auto got = platform::readSome(receiver.value().get(), buffer, sizeof buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buffer, got.value()), expected);
  }
}

TEST_F(LocalSocketTest, ConnectingWhereNothingListensFailsNamingTheCall) {
  auto result = platform::connectLocalSocket(folder_ / "nobody.sock", SocketType::stream);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ENOENT);
  EXPECT_EQ(platform::failedCall(result.error()), "connect");
}

TEST(LocalSocketPairTest, EachEndSeesThisProcessAsItsPeer) {
  for (const SocketType type : {SocketType::stream, SocketType::datagram}) {
    auto pair = platform::localSocketPair(type);
    ASSERT_TRUE(pair) << pair.error().fullDescription();
    auto& [first, second] = pair.value();
    EXPECT_TRUE(closesOnExec(first.get()));
    EXPECT_TRUE(closesOnExec(second.get()));
    auto peer = platform::socketPeer(first.get());
    ASSERT_TRUE(peer) << peer.error().fullDescription();
    EXPECT_EQ(peer.value().uid, ::geteuid());
    EXPECT_EQ(peer.value().gid, ::getegid());
    EXPECT_EQ(peer.value().pid, ::getpid());
  }
}

TEST(LocalSocketPairTest, DescriptorFlagsAreSetAndCleared) {
  auto pair = platform::localSocketPair(SocketType::stream);
  ASSERT_TRUE(pair);
  const int fd = pair.value().first.get();
  ASSERT_FALSE(platform::setNonBlocking(fd));
  EXPECT_TRUE(isNonBlocking(fd));
  ASSERT_FALSE(platform::setNonBlocking(fd, false));
  EXPECT_FALSE(isNonBlocking(fd));

  ASSERT_EQ(::fcntl(fd, F_SETFD, 0), 0);
  ASSERT_FALSE(platform::setCloseOnExec(fd));
  EXPECT_TRUE(closesOnExec(fd));

  auto error = platform::setNonBlocking(-1);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, EBADF);
  EXPECT_EQ(platform::failedCall(*error), "fcntl");
  EXPECT_FALSE(platform::socketPeer(-1));
}

}  // namespace
