#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/distnotify/DistributedNotificationCenter.h"
#include "platform/distnotify/NotificationRecipients.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "platform/runtime/testing/WaitUntil.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kPeer = DISTNOTIFY_PEER;
const std::string kDisconnect = "com.korvel.osx.halcyra.disconnect";

// Keeps what an observer is handed; shared with the deliveries in flight.
class Inbox {
 public:
  static std::shared_ptr<Inbox> make() { return std::make_shared<Inbox>(); }

  static DistributedNotificationCenter::Block blockFor(const std::shared_ptr<Inbox>& inbox) {
    return [inbox](const Notification& notification) {
      std::lock_guard lock(inbox->mutex_);
      inbox->received_.push_back(notification);
    };
  }

  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& notification : received_) names.push_back(notification.name);
    return names;
  }
  std::vector<Notification> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  bool waitFor(std::size_t count) const {
    return testing::waitUntil([&] { return received().size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> received_;
};

mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A peer process (as `user` when one is given), its standard output read through a pipe.
class Peer {
 public:
  Peer(std::vector<std::string> arguments, const passwd* user = nullptr) {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return;
    std::vector<char*> argv{const_cast<char*>(kPeer)};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::dup2(output[1], STDOUT_FILENO) == -1) ::_exit(100);
      if (user != nullptr && (::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 ||
                              ::setuid(user->pw_uid) != 0)) {
        ::_exit(100);
      }
      ::execv(kPeer, argv.data());
      ::_exit(127);
    }
    ::close(output[1]);
    output_.reset(output[0]);
  }
  ~Peer() {
    if (pid_ > 0) finish();
  }

  // Reads the peer's first line: true when it says it observes.
  bool ready() {
    for (;;) {
      char next = 0;
      const auto read = readSome(output_.get(), &next, 1);
      if (!read || read.value() == 0) return false;
      if (next == '\n') return printed_ == "ready";
      printed_ += next;
    }
  }

  // Waits for the peer to end: its exit status and what it printed after its first line.
  std::pair<int, std::string> finish() {
    auto rest = readAll(output_.get(), 1 << 16);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, rest ? rest.take() : ""};
  }

 private:
  pid_t pid_ = -1;
  UniqueFd output_;
  std::string printed_;
};

class DistributedNotificationCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = DistributedNotificationCenter::create();
    ASSERT_TRUE(made) << made.error().fullDescription();
    center_ = made.take();
  }

  testing::TemporaryRoot root_;
  const std::string folder_ = root_.resolve(DistributedNotificationCenter::kFolder);
  const std::string ownFolder_ = NotificationRecipients::userFolder(folder_, ::geteuid());
  const std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::create("test.notifications");
  std::unique_ptr<DistributedNotificationCenter> center_;
};

TEST_F(DistributedNotificationCenterTest, APostReachesEveryObservingProcessThePosterIncluded) {
  const auto inbox = Inbox::make();
  const auto registration = center_->addObserver(kDisconnect, Inbox::blockFor(inbox), queue_);
  Peer first({"listen", kDisconnect, "1"});
  Peer second({"listen", kDisconnect, "1"});
  ASSERT_TRUE(first.ready());
  ASSERT_TRUE(second.ready());

  ASSERT_FALSE(center_->post(kDisconnect, {{"reason", PropertyValue(6)}}));
  for (Peer* peer : {&first, &second}) {
    const auto [status, printed] = peer->finish();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(printed, kDisconnect + " {reason = 6}\n");
  }
  ASSERT_TRUE(inbox->waitFor(1));
  EXPECT_EQ(inbox->received().front().userInfo,
            (PropertyValue::Dictionary{{"reason", PropertyValue(6)}}));
}

TEST_F(DistributedNotificationCenterTest, ObserversGetTheirNamesOnlyWhileRegistered) {
  const auto disconnects = Inbox::make();
  const auto everything = Inbox::make();
  auto registration = center_->addObserver(kDisconnect, Inbox::blockFor(disconnects), queue_);
  const auto all = center_->addObserver("", Inbox::blockFor(everything), queue_);

  ASSERT_FALSE(center_->post("connect"));
  ASSERT_FALSE(center_->post(kDisconnect));
  ASSERT_TRUE(everything->waitFor(2));
  registration.cancel();
  ASSERT_FALSE(center_->post(kDisconnect));
  // One queue delivers to both observers in turn, so the last post has passed the first.
  ASSERT_TRUE(everything->waitFor(3));
  EXPECT_THAT(everything->names(), ElementsAre("connect", kDisconnect, kDisconnect));
  EXPECT_THAT(disconnects->names(), ElementsAre(kDisconnect));
}

TEST_F(DistributedNotificationCenterTest, AReceiverThatIsGoneOrFullDoesNotHoldUpAPost) {
  const auto inbox = Inbox::make();
  const auto registration = center_->addObserver(kDisconnect, Inbox::blockFor(inbox), queue_);
  // A centre that ended without removing its socket.
  const std::string stale = ownFolder_ + "/1.stale";
  ASSERT_TRUE(bindLocalSocket(stale, SocketType::datagram, 0600));
  // A centre that reads nothing, its queue full.
  const std::string silentPath = ownFolder_ + "/2.silent";
  auto silent = bindLocalSocket(silentPath, SocketType::datagram, 0600);
  ASSERT_TRUE(silent);
  auto filler = openDatagramSocket(true);
  ASSERT_TRUE(filler);
  OptionalError full;
  for (int sent = 0; sent < 100000 && !full; ++sent) {
    full = sendDatagram(filler.value().get(), silentPath, "x");
  }
  ASSERT_TRUE(full && full->code == EAGAIN);
  // Something that is no socket at all.
  const std::string notes = ownFolder_ + "/notes";
  std::ofstream(notes) << "not a socket";

  ASSERT_FALSE(center_->post(kDisconnect));
  ASSERT_TRUE(inbox->waitFor(1));
  EXPECT_FALSE(exists(stale));
  EXPECT_TRUE(exists(silentPath));
  EXPECT_TRUE(exists(notes));
}

TEST_F(DistributedNotificationCenterTest, APostThatReachesNoCentreIsNotReportedAsDelivered) {
  ASSERT_EQ(::unlink(center_->socketPath().c_str()), 0);
  const auto lost = center_->post(kDisconnect);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->code, ENXIO);
}

TEST_F(DistributedNotificationCenterTest, WhatOtherUsersCreateCannotCrowdOutAUsersCentres) {
  // Anyone may create entries in the shared folder, under names that look like a
  // user's own (another user's, when root can give them away): this user's, and those
  // of a user whose processes root can run.
  const bool superuser = ::geteuid() == 0;
  const passwd* victim = superuser ? ::getpwnam("nobody") : nullptr;
  constexpr uid_t kStranger = 4242;
  std::vector<uid_t> crowded{::geteuid()};
  if (victim != nullptr) crowded.push_back(victim->pw_uid);
  for (const uid_t uid : crowded) {
    for (std::size_t i = 0; i < 8 * NotificationRecipients::kMaxExamined; ++i) {
      const std::string path = folder_ + "/" + std::to_string(uid) + "." + std::to_string(i);
      ASSERT_EQ(::mknod(path.c_str(), S_IFREG | 0600, 0), 0) << path;
      if (superuser) {
        ASSERT_EQ(::lchown(path.c_str(), kStranger, kStranger), 0);
      }
    }
  }
  const auto inbox = Inbox::make();
  const auto registration = center_->addObserver(kDisconnect, Inbox::blockFor(inbox), queue_);
  Peer other({"listen", kDisconnect, "1"});
  ASSERT_TRUE(other.ready());

  ASSERT_FALSE(center_->post(kDisconnect));
  const auto [status, printed] = other.finish();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printed, kDisconnect + " {}\n");
  EXPECT_TRUE(inbox->waitFor(1));

  if (victim == nullptr) GTEST_SKIP() << "needs the superuser and a user named nobody";
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  Peer listener({"listen", kDisconnect, "1"}, victim);
  ASSERT_TRUE(listener.ready());
  EXPECT_EQ(Peer({"post", kDisconnect}, victim).finish().first, 0);
  const auto [victimStatus, victimPrinted] = listener.finish();
  EXPECT_EQ(victimStatus, 0);
  EXPECT_EQ(victimPrinted, kDisconnect + " {from = \"peer\"}\n");
}

TEST_F(DistributedNotificationCenterTest, TheFolderIsSharedAndACentreLeavesNoSocketBehind) {
  EXPECT_EQ(modeOf(folder_), 01777u);
  EXPECT_EQ(modeOf(ownFolder_), 0700u);
  const std::string socket = center_->socketPath();
  EXPECT_EQ(std::filesystem::path(socket).parent_path(), ownFolder_);
  EXPECT_EQ(modeOf(socket), 0600u);
  center_.reset();
  EXPECT_FALSE(exists(socket));
}

TEST_F(DistributedNotificationCenterTest, AFolderAnotherUserCouldEmptyOrReplaceIsRefused) {
  center_.reset();
  const auto refused = [] {
    const auto made = DistributedNotificationCenter::create();
    return made ? 0 : made.error().code;
  };
  // Open to everyone without the sticky rule: anyone could remove our socket.
  for (const std::string& folder : {folder_, ownFolder_}) {
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(refused(), EPERM) << folder;
  }
  ASSERT_EQ(::chmod(folder_.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(ownFolder_.c_str(), 0700), 0);
  EXPECT_EQ(refused(), 0);
  // A link in the folder's place could be pointed anywhere.
  const std::string real = folder_ + ".real";
  ASSERT_EQ(::rename(folder_.c_str(), real.c_str()), 0);
  ASSERT_EQ(::symlink(real.c_str(), folder_.c_str()), 0);
  EXPECT_EQ(refused(), EPERM);
  ASSERT_EQ(::unlink(folder_.c_str()), 0);
  ASSERT_EQ(::rename(real.c_str(), folder_.c_str()), 0);

  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to give the folder away";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "needs a user named nobody";
  // Another user's folder, sticky or not: its owner may remove any entry. A user folder
  // made first by another user in this user's name is not used either, and a post
  // through it is not reported as delivered.
  auto center = DistributedNotificationCenter::create();
  ASSERT_TRUE(center);
  for (const std::string& folder : {ownFolder_, folder_}) {
    ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    EXPECT_EQ(refused(), EPERM) << folder;
    if (folder == ownFolder_) {
      EXPECT_TRUE(center.value()->post(kDisconnect));
    }
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  }
}

// A user folder in `folder`, as the centres of `uid` make it (given away when root).
std::string makeUserFolder(const std::string& folder, uid_t uid) {
  const std::string path = NotificationRecipients::userFolder(folder, uid);
  EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  if (::geteuid() == 0) {
    EXPECT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
  }
  return path;
}

// A socket file nobody is bound to, as a centre that ended leaves.
void makeSocket(const std::string& path, uid_t owner) {
  ASSERT_EQ(::mknod(path.c_str(), S_IFSOCK | 0600, 0), 0) << path;
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0);
  }
}

TEST(NotificationRecipientsTest, OtherUsersSocketsCostAPostNothing) {
  testing::TemporaryDirectory folder;
  // The poster: this user, or another one when root can give files away.
  const uid_t poster = ::geteuid() == 0 ? 4242 : ::geteuid();
  const std::string ours = makeUserFolder(folder.path(), poster);
  makeSocket(ours + "/1.a", poster);
  makeSocket(ours + "/2.b", poster);
  const auto before = NotificationRecipients::scan(folder.path(), poster);
  ASSERT_TRUE(before);
  EXPECT_EQ(before.value().examined, 2u);

  const std::string theirs = makeUserFolder(folder.path(), poster + 1);
  for (int i = 0; i < 10'000; ++i) makeSocket(theirs + "/" + std::to_string(i), poster + 1);
  const auto after = NotificationRecipients::scan(folder.path(), poster);
  ASSERT_TRUE(after);
  EXPECT_EQ(after.value().examined, 2u);
  EXPECT_THAT(after.value().sockets, ::testing::UnorderedElementsAre(ours + "/1.a", ours + "/2.b"));

  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser for another user's folder";
  // Root's posts reach everyone, and still look at no more than the bound.
  const auto fromRoot = NotificationRecipients::scan(folder.path(), 0);
  ASSERT_TRUE(fromRoot);
  EXPECT_EQ(fromRoot.value().examined, NotificationRecipients::kMaxExamined);
}

TEST(NotificationRecipientsTest, WhatIsNotTheUsersOwnIsPassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to give files away";
  testing::TemporaryDirectory folder;
  constexpr uid_t kPoster = 4242;
  const std::string own = makeUserFolder(folder.path(), kPoster);
  const std::string forged = own + "/1.x";
  makeSocket(forged, kPoster + 1);
  ASSERT_EQ(::symlink(forged.c_str(), (own + "/2.link").c_str()), 0);
  const auto scan = NotificationRecipients::scan(folder.path(), kPoster);
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan.value().sockets.empty());

  // A folder in a user's name that another user made: that user's posts fail, and
  // root's pass it over.
  const std::string squatted = makeUserFolder(folder.path(), kPoster + 2);
  makeSocket(squatted + "/1.x", kPoster + 2);
  ASSERT_EQ(::lchown(squatted.c_str(), kPoster + 3, kPoster + 3), 0);
  const auto refused = NotificationRecipients::scan(folder.path(), kPoster + 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EPERM);
  const auto fromRoot = NotificationRecipients::scan(folder.path(), 0);
  ASSERT_TRUE(fromRoot);
  EXPECT_TRUE(fromRoot.value().sockets.empty());
}

TEST_F(DistributedNotificationCenterTest, APostThatCannotBeReadIsRefused) {
  EXPECT_EQ(center_->post("")->code, EINVAL);
  EXPECT_EQ(center_->post(kDisconnect, {{"text", PropertyValue("\xC3\x28")}})->code, EINVAL);
  const std::string large(DistributedNotificationCenter::kMaxNotificationSize, 'a');
  EXPECT_EQ(center_->post(kDisconnect, {{"text", PropertyValue(large)}})->code, EMSGSIZE);
}

TEST_F(DistributedNotificationCenterTest, OnlyItsOwnUserAndRootReachACentre) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to run peers as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "needs a user named nobody";
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  const auto inbox = Inbox::make();
  const auto registration = center_->addObserver("", Inbox::blockFor(inbox), queue_);

  // Root reaches another user's centre.
  Peer listener({"listen", "from-root", "1"}, nobody);
  ASSERT_TRUE(listener.ready());
  ASSERT_FALSE(center_->post("from-root"));
  const auto [status, printed] = listener.finish();
  EXPECT_EQ(status, 0);
  EXPECT_THAT(printed, HasSubstr("from-root"));

  // Another user does not reach this one, even where its socket lets everyone send.
  ASSERT_EQ(::chmod(center_->socketPath().c_str(), 0666), 0);
  EXPECT_EQ(Peer({"post", "from-nobody"}, nobody).finish().first, 0);
  ASSERT_FALSE(center_->post("from-root-again"));
  ASSERT_TRUE(testing::waitUntil([&] { return inbox->names().size() >= 2; }));
  EXPECT_THAT(inbox->names(), ElementsAre("from-root", "from-root-again"));
}

}  // namespace
}  // namespace platform
