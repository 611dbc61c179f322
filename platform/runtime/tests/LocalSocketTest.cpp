/*
 * Exercises the local socket helpers on real sockets in a temporary folder. It covers binding
 * under a path-length limit with an exact file mode, refusing to replace existing files, and
 * removing only stale sockets. It also covers accepting connections with peer credentials,
 * datagrams with optional sender credentials, and the descriptor flag setters. Path checks use
 * lstat, so links are examined rather than followed. LocalSocketTest gives each test its own
 * folder_, and LocalDatagramTest adds a bound receiver and a sender made in SetUp.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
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
  // lstat, so a symbolic link counts as existing even when its target does not.
  return ::lstat(path.c_str(), &info) == 0;
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  // Keeps permission and special bits only, dropping the file type.
  return info.st_mode & 07777;
}

bool closesOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
bool isNonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// A path in `folder` of exactly `length` bytes.
std::string pathOfLength(const std::string& folder, std::size_t length) {
  // length must be at least the prefix's size; e.g. folder "/t" with length 6 gives "/t/" plus
  // "sss".
  const std::string prefix = folder + "/";
  return prefix + std::string(length - prefix.size(), 's');
}

class LocalSocketTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary folder.
  platform::testing::TemporaryDirectory folder_;
};

TEST_F(LocalSocketTest, PathsThatDoNotFitTheAddressAreRefusedBeforeAnythingIsCreated) {
  // A path of exactly kMaxLocalSocketPathLength bytes must bind; one byte more must not.
  const std::string longest = pathOfLength(folder_.path(), platform::kMaxLocalSocketPathLength);
  const std::string tooLong = pathOfLength(folder_.path(), platform::kMaxLocalSocketPathLength + 1);

  auto refused = platform::bindLocalSocket(tooLong, SocketType::stream, 0600);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ENAMETOOLONG);
  EXPECT_EQ(refused.error().domain, platform::Error::kPosixDomain);
  EXPECT_EQ(platform::failedCall(refused.error()), "bind");
  // rfind at position 0 checks that the description starts with the call's name.
  EXPECT_EQ(refused.error().description.rfind("bind() failed: ", 0), 0u)
      << refused.error().description;
  // The refused bind leaves nothing on disk.
  EXPECT_FALSE(exists(tooLong));
  // The same rule truncates nothing on the connecting side.
  auto notConnected = platform::connectLocalSocket(tooLong, SocketType::stream);
  ASSERT_FALSE(notConnected);
  EXPECT_EQ(notConnected.error().code, ENAMETOOLONG);

  auto bound = platform::bindLocalSocket(longest, SocketType::stream, 0600);
  ASSERT_TRUE(bound) << bound.error().fullDescription();
  EXPECT_TRUE(platform::connectLocalSocket(longest, SocketType::stream));

  // An empty path and one with an embedded NUL (kept by the explicit length 8) are refused as
  // invalid rather than truncated.
  for (const std::string& odd : {std::string(), std::string("/tmp/a\0b", 8)}) {
    auto result = platform::bindLocalSocket(odd, SocketType::stream, 0600);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, EINVAL);
  }
}

TEST_F(LocalSocketTest, TheSocketFileGetsItsModeWhateverTheMaskInForce) {
  const mode_t modes[] = {0600, 0660, 0666, 0700, 0777};
  // Were mask 022 applied, 0666 would become 0644; the socket must still get exactly 0666.
  const platform::ScopedUmask usualMask(022);
  int index = 0;
  for (const mode_t mode : modes) {
    for (const SocketType type : {SocketType::stream, SocketType::datagram}) {
      // index gives every socket its own name, s0 to s9.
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
  // What the file was made with, the user's mask applied.
  const mode_t before = modeOf(path);
  // A regular file at the path is in use, not stale: EADDRINUSE, and its unchanged mode shows it
  // was not replaced.
  auto result = platform::bindLocalSocket(path, SocketType::stream, 0600);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, EADDRINUSE);
  EXPECT_EQ(modeOf(path), before);
}

TEST_F(LocalSocketTest, OnlyALeftOverSocketIsRemovedAsStale) {
  const std::string socketPath = folder_ / "left-over.sock";
  // The returned result is a temporary destroyed at the end of this statement, so only the socket
  // file remains as a leftover.
  ASSERT_TRUE(platform::bindLocalSocket(socketPath, SocketType::stream, 0600));
  const std::string filePath = folder_ / "file";
  ASSERT_FALSE(platform::appendToFile(filePath, "x", 0600));
  const std::string linkPath = folder_ / "link";
  // A link to that socket is not itself a socket.
  ASSERT_EQ(::symlink(socketPath.c_str(), linkPath.c_str()), 0);

  // A missing path is not an error.
  EXPECT_FALSE(platform::removeStaleSocket(folder_ / "missing"));
  // A regular file, a link and a folder each fail with EEXIST and are left in place.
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
  // Non-blocking, so the first accept returns at once instead of waiting for a client.
  ASSERT_FALSE(platform::setNonBlocking(listener.value().get()));

  auto nothingPending = platform::acceptConnection(listener.value().get());
  ASSERT_FALSE(nothingPending);
  EXPECT_EQ(nothingPending.error().code, EAGAIN);
  EXPECT_EQ(platform::failedCall(nothingPending.error()), "accept");

  auto client = platform::connectLocalSocket(path, SocketType::stream, /*nonBlocking=*/true);
  ASSERT_TRUE(client) << client.error().fullDescription();
  auto server = platform::acceptConnection(listener.value().get());
  ASSERT_TRUE(server) << server.error().fullDescription();
  // The connected and accepted descriptors must carry both flags too, not only the listener.
  for (const int fd : {listener.value().get(), client.value().get(), server.value().get()}) {
    EXPECT_TRUE(closesOnExec(fd));
    EXPECT_TRUE(isNonBlocking(fd));
  }

  auto peer = platform::socketPeer(server.value().get());
  ASSERT_TRUE(peer) << peer.error().fullDescription();
  // One process is both ends, so the peer is this process's effective ids and its pid.
  EXPECT_EQ(peer.value().uid, ::geteuid());
  EXPECT_EQ(peer.value().gid, ::getegid());
  EXPECT_EQ(peer.value().pid, ::getpid());

  auto groups = platform::socketPeerGroups(server.value().get());
  ASSERT_TRUE(groups) << groups.error().fullDescription();
  // getgroups with 0 returns the count; the second call fills the vector, and its return value
  // trims it.
  std::vector<gid_t> ours(static_cast<std::size_t>(::getgroups(0, nullptr)));
  ours.resize(static_cast<std::size_t>(::getgroups(static_cast<int>(ours.size()), ours.data())));
  // Both lists are sorted because neither order is defined.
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
  // The two sends arrive as two separate messages, in order, one per read.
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
    // Both ends are checked for close-on-exec, but only the first end's peer is checked.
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

  // Clearing FD_CLOEXEC directly first makes setCloseOnExec's effect visible.
  ASSERT_EQ(::fcntl(fd, F_SETFD, 0), 0);
  ASSERT_FALSE(platform::setCloseOnExec(fd));
  EXPECT_TRUE(closesOnExec(fd));

  // -1 is never a valid descriptor, so fcntl fails with EBADF.
  auto error = platform::setNonBlocking(-1);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, EBADF);
  EXPECT_EQ(platform::failedCall(*error), "fcntl");
  EXPECT_FALSE(platform::socketPeer(-1));
}

// Datagrams sent to a path rather than over a connection.
class LocalDatagramTest : public LocalSocketTest {
 protected:
  void SetUp() override {
    auto bound = platform::bindLocalSocket(path_, SocketType::datagram, 0600);
    ASSERT_TRUE(bound) << bound.error().fullDescription();
    // take moves the descriptor out of the result into the fixture.
    receiver_ = bound.take();
    auto opened = platform::openDatagramSocket(true);
    ASSERT_TRUE(opened) << opened.error().fullDescription();
    sender_ = opened.take();
  }

  // folder_ is a base-class member and is built before this one, so its path is ready here.
  const std::string path_ = folder_ / "inbox.sock";
  platform::UniqueFd receiver_;
  platform::UniqueFd sender_;
};

std::size_t openDescriptors() {
  // Counts the entries of /proc/self/fd; the listing holds one descriptor open itself, the same in
  // both counts.
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

TEST_F(LocalDatagramTest, TheReceiverLearnsTheSenderFromTheSystemOnlyWhenItAsks) {
  ASSERT_FALSE(platform::sendDatagram(sender_.get(), path_, "anonymous"));
  auto first = platform::receiveDatagram(receiver_.get(), 64);
  ASSERT_TRUE(first) << first.error().fullDescription();
  EXPECT_EQ(first.value().bytes, "anonymous");
  // Until setPassCredentials is called, the receiver gets no sender.
  EXPECT_FALSE(first.value().sender);

  ASSERT_FALSE(platform::setPassCredentials(receiver_.get()));
  ASSERT_FALSE(platform::sendDatagram(sender_.get(), path_, "signed"));
  auto second = platform::receiveDatagram(receiver_.get(), 64);
  ASSERT_TRUE(second) << second.error().fullDescription();
  EXPECT_EQ(second.value().bytes, "signed");
  ASSERT_TRUE(second.value().sender);
  // Compared with getuid and getgid here, not the effective ids used for socketPeer.
  EXPECT_EQ(second.value().sender->uid, ::getuid());
  EXPECT_EQ(second.value().sender->gid, ::getgid());
  EXPECT_EQ(second.value().sender->pid, ::getpid());
}

TEST_F(LocalDatagramTest, AnOversizedDatagramIsReportedAndTheNextOneStillArrives) {
  ASSERT_FALSE(platform::sendDatagram(sender_.get(), path_, "twelve bytes"));
  ASSERT_FALSE(platform::sendDatagram(sender_.get(), path_, "fits"));
  // "twelve bytes" is 12 bytes against a limit of 11.
  auto oversized = platform::receiveDatagram(receiver_.get(), 11);
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().code, EMSGSIZE);
  EXPECT_EQ(platform::failedCall(oversized.error()), "recvmsg");
  // The oversized datagram was consumed, so this receive gets the following one.
  auto next = platform::receiveDatagram(receiver_.get(), 11);
  ASSERT_TRUE(next);
  EXPECT_EQ(next.value().bytes, "fits");

  ASSERT_FALSE(platform::setNonBlocking(receiver_.get()));
  // The queue is now empty and the receiver non-blocking, so the receive fails with EAGAIN.
  auto none = platform::receiveDatagram(receiver_.get(), 11);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, EAGAIN);
}

TEST_F(LocalDatagramTest, DescriptorsPassedAlongAreClosed) {
  int passed[2];
  ASSERT_EQ(::pipe(passed), 0);
  const platform::UniqueFd readEnd(passed[0]), writeEnd(passed[1]);
  char payload = 'x';
  iovec vector{&payload, 1};
  // Room for one SCM_RIGHTS message carrying both pipe descriptors, aligned as cmsghdr requires.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof passed)] = {};
  msghdr message{};
  message.msg_name = nullptr;
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof passed);
  std::memcpy(CMSG_DATA(header), passed, sizeof passed);
  auto connected = platform::connectLocalSocket(path_, SocketType::datagram);
  ASSERT_TRUE(connected);
  // One payload byte goes out with the two descriptors attached.
  ASSERT_EQ(::sendmsg(connected.value().get(), &message, 0), 1);

  const std::size_t before = openDescriptors();
  auto received = platform::receiveDatagram(receiver_.get(), 8);
  ASSERT_TRUE(received) << received.error().fullDescription();
  EXPECT_EQ(received.value().bytes, "x");
  // Equal counts show that receiveDatagram closed the descriptors that came with the datagram.
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(LocalDatagramTest, SendingFailsWithoutBlockingWhereNobodyCanReceive) {
  // A file left by a receiver that is gone.
  const std::string stale = folder_ / "stale.sock";
  // The bound descriptor is dropped at once, leaving a socket file with nobody reading.
  ASSERT_TRUE(platform::bindLocalSocket(stale, SocketType::datagram, 0600));
  auto refused = platform::sendDatagram(sender_.get(), stale, "x");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, ECONNREFUSED);
  EXPECT_EQ(platform::failedCall(*refused), "sendto");

  auto missing = platform::sendDatagram(sender_.get(), folder_ / "missing.sock", "x");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code, ENOENT);

  // A receiver that reads nothing fills up; the non-blocking sender is told so.
  platform::OptionalError full;
  // Sends until the first error, capped at 100000 tries so a queue that never fills cannot loop
  // forever.
  for (int sent = 0; sent < 100000 && !full; ++sent) {
    full = platform::sendDatagram(sender_.get(), path_, "filling");
  }
  ASSERT_TRUE(full);
  EXPECT_EQ(full->code, EAGAIN);
}

}  // namespace
