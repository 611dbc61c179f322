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
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/distnotify/DistributedNotificationCenter.h"
#include "platform/distnotify/NotificationRecipients.h"
#include "platform/distnotify/UserFolder.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/SocketPathRoom.h"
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

// The largest pid this machine hands out.
long largestPid() {
  std::ifstream limit("/proc/sys/kernel/pid_max");
  long max = 0;
  // Linux's own ceiling where the limit cannot be read.
  if (!(limit >> max) || max < 2) max = 4'194'304;
  return max - 1;
}

// The longest path a centre of `user` binds under this root: in a second folder of the
// user's, as while another user holds the first one's name, by the largest pid.
std::string longestSocketPath(uid_t user) {
  // The random part of the folder's name and of the socket's.
  const std::string random(16, 'f');
  return paths::resolve(DistributedNotificationCenter::kFolder) + "/" +
         UserFolder::fallbackName(user, random) + "/" + std::to_string(largestPid()) + "." + random;
}

// Fails the test at once, naming TMPDIR, where the root lies too deep for the sockets of
// centres of `user` in a second folder: bind() would name no cause.
void requireRoomForSecondFolderOf(uid_t user) {
  testing::SocketPathRoom::require(longestSocketPath(user), kMaxLocalSocketPathLength + 1);
}

// A copy of the peer program that another user can run: the build tree may lie in a
// folder only this user can enter.
class ReachablePeer {
 public:
  ReachablePeer() {
    EXPECT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
    std::filesystem::copy_file(kPeer, path_);
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
  }

  const std::string& path() const { return path_; }

 private:
  testing::TemporaryDirectory folder_;
  const std::string path_ = folder_ / "distnotify_peer";
};

// A peer process (as `user` when one is given, from `program`, which that user must be
// able to run), its standard output read through a pipe.
class Peer {
 public:
  Peer(std::vector<std::string> arguments, const passwd* user = nullptr,
       std::string program = kPeer) {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return;
    std::vector<char*> argv{program.data()};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::dup2(output[1], STDOUT_FILENO) == -1) ::_exit(100);
      if (user != nullptr && (::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 ||
                              ::setuid(user->pw_uid) != 0)) {
        ::_exit(100);
      }
      ::execv(program.c_str(), argv.data());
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
  const std::string ownFolder_ = folder_ + "/" + UserFolder::primaryName(::geteuid());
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
    for (std::size_t i = 0; i < 2'000; ++i) {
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
  const ReachablePeer program;
  Peer listener({"listen", kDisconnect, "1"}, victim, program.path());
  ASSERT_TRUE(listener.ready());
  EXPECT_EQ(Peer({"post", kDisconnect}, victim, program.path()).finish().first, 0);
  const auto [victimStatus, victimPrinted] = listener.finish();
  EXPECT_EQ(victimStatus, 0);
  EXPECT_EQ(victimPrinted, kDisconnect + " {from = \"peer\"}\n");
}

TEST_F(DistributedNotificationCenterTest, AUserWhoseNameAnotherUserTookStillGetsItsNotifications) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to run peers as other users";
  const passwd* victim = ::getpwnam("nobody");
  if (victim == nullptr) GTEST_SKIP() << "needs a user named nobody";
  requireRoomForSecondFolderOf(victim->pw_uid);
  constexpr uid_t kStranger = 4242;
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  const ReachablePeer program;
  const std::string taken = folder_ + "/" + UserFolder::primaryName(victim->pw_uid);
  const std::string strangers = folder_ + "/strangers";
  ASSERT_EQ(::mkdir(strangers.c_str(), 0777), 0);
  ASSERT_EQ(::lchown(strangers.c_str(), kStranger, kStranger), 0);

  // What a stranger puts in the victim's name before the victim's first centre starts.
  const std::vector<std::pair<std::string, std::function<int()>>> squats = {
      {"a folder", [&] { return ::mkdir(taken.c_str(), 0777); }},
      {"a file", [&] { return ::mknod(taken.c_str(), S_IFREG | 0666, 0); }},
      {"a link to a folder of the stranger's",
       [&] { return ::symlink(strangers.c_str(), taken.c_str()); }},
  };
  for (const auto& [squat, make] : squats) {
    SCOPED_TRACE(squat);
    ASSERT_EQ(make(), 0);
    ASSERT_EQ(::lchown(taken.c_str(), kStranger, kStranger), 0);

    Peer listener({"listen", kDisconnect, "2"}, victim, program.path());
    ASSERT_TRUE(listener.ready());
    EXPECT_EQ(Peer({"post", kDisconnect}, victim, program.path()).finish().first, 0);
    ASSERT_FALSE(center_->post(kDisconnect));
    const auto [status, printed] = listener.finish();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(printed, kDisconnect + " {from = \"peer\"}\n" + kDisconnect + " {}\n");

    // The stranger's entry is left as it was, and nothing was made in it.
    struct stat info {};
    ASSERT_EQ(::lstat(taken.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kStranger);
    EXPECT_TRUE(std::filesystem::is_empty(strangers));
    // The next squat meets a victim with no folder yet.
    std::filesystem::remove(taken);
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (UserFolder::userOfName(entry.path().filename().string()) == victim->pw_uid) {
        std::filesystem::remove_all(entry.path());
      }
    }
  }
}

TEST_F(DistributedNotificationCenterTest, InTheInstalledLayoutOnlyMembersOfTheGroupTakePart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to run peers as other users";
  const passwd* member = ::getpwnam("nobody");
  if (member == nullptr) GTEST_SKIP() << "needs a user named nobody";
  // As the installation makes it: root's, sticky, open to the product's group only.
  ASSERT_EQ(::chown(folder_.c_str(), 0, member->pw_gid), 0);
  ASSERT_EQ(::chmod(folder_.c_str(), 01770), 0);
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  const ReachablePeer program;

  Peer listener({"listen", kDisconnect, "2"}, member, program.path());
  ASSERT_TRUE(listener.ready());
  EXPECT_EQ(Peer({"post", kDisconnect}, member, program.path()).finish().first, 0);
  ASSERT_FALSE(center_->post(kDisconnect));
  const auto [status, printed] = listener.finish();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printed, kDisconnect + " {from = \"peer\"}\n" + kDisconnect + " {}\n");

  // A user outside the group cannot even make a folder there.
  passwd stranger{};
  stranger.pw_uid = 4242;
  stranger.pw_gid = 4242;
  EXPECT_EQ(Peer({"post", kDisconnect}, &stranger, program.path()).finish().first, 1);
  EXPECT_FALSE(exists(folder_ + "/4242"));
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
  const bool superuser = ::geteuid() == 0;
  const passwd* nobody = ::getpwnam("nobody");
  // The shared folder: root's (as the installation makes it, open to everyone or to the
  // members of one group) or this user's, and sticky wherever others may write to it.
  struct Case {
    mode_t mode;
    uid_t owner;
    gid_t group;
    long expected;
  };
  std::vector<Case> cases = {
      {01777, ::geteuid(), ::getegid(), 0},
      {0755, ::geteuid(), ::getegid(), 0},
      {0777, ::geteuid(), ::getegid(), EPERM},
      {0770, ::geteuid(), ::getegid(), EPERM},
  };
  if (superuser && nobody != nullptr) {
    cases.push_back({01770, 0, nobody->pw_gid, 0});
    cases.push_back({01777, nobody->pw_uid, nobody->pw_gid, EPERM});
    cases.push_back({0755, nobody->pw_uid, nobody->pw_gid, EPERM});
  }
  for (const Case& test : cases) {
    SCOPED_TRACE("mode " + std::to_string(test.mode) + " owner " + std::to_string(test.owner));
    ASSERT_EQ(::chown(folder_.c_str(), test.owner, test.group), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), test.mode), 0);
    EXPECT_EQ(refused(), test.expected);
  }
  ASSERT_EQ(::chown(folder_.c_str(), ::geteuid(), ::getegid()), 0);
  ASSERT_EQ(::chmod(folder_.c_str(), 01777), 0);

  // The user's own folder, open to others without the sticky rule, or even with it:
  // anyone could add sockets that take this user's posts.
  for (const mode_t mode : {0777, 01777, 0720}) {
    ASSERT_EQ(::chmod(ownFolder_.c_str(), mode), 0);
    EXPECT_EQ(refused(), EPERM) << mode;
  }
  ASSERT_EQ(::chmod(ownFolder_.c_str(), 0700), 0);
  EXPECT_EQ(refused(), 0);

  // A link in the folder's place could be pointed anywhere.
  const std::string real = folder_ + ".real";
  ASSERT_EQ(::rename(folder_.c_str(), real.c_str()), 0);
  ASSERT_EQ(::symlink(real.c_str(), folder_.c_str()), 0);
  EXPECT_EQ(refused(), EPERM);
  ASSERT_EQ(::unlink(folder_.c_str()), 0);
  ASSERT_EQ(::rename(real.c_str(), folder_.c_str()), 0);
}

TEST_F(DistributedNotificationCenterTest, ACentreWhoseFolderWasGivenAwayReachesNobody) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to give the folder away";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "needs a user named nobody";
  requireRoomForSecondFolderOf(::geteuid());
  // Only root can do this: the folder is another user's now, and so are the sockets in
  // it to this user's posts.
  ASSERT_EQ(::chown(ownFolder_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_EQ(center_->post(kDisconnect)->code, ENXIO);
  // A new centre makes a folder of its own under another name.
  auto other = DistributedNotificationCenter::create();
  ASSERT_TRUE(other) << other.error().fullDescription();
  EXPECT_NE(std::filesystem::path(other.value()->socketPath()).parent_path(), ownFolder_);
  EXPECT_FALSE(other.value()->post(kDisconnect));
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
  const ReachablePeer program;
  const auto inbox = Inbox::make();
  const auto registration = center_->addObserver("", Inbox::blockFor(inbox), queue_);

  // Root reaches another user's centre.
  Peer listener({"listen", "from-root", "1"}, nobody, program.path());
  ASSERT_TRUE(listener.ready());
  ASSERT_FALSE(center_->post("from-root"));
  const auto [status, printed] = listener.finish();
  EXPECT_EQ(status, 0);
  EXPECT_THAT(printed, HasSubstr("from-root"));

  // Another user does not reach this one, even where its socket lets everyone send.
  ASSERT_EQ(::chmod(center_->socketPath().c_str(), 0666), 0);
  EXPECT_EQ(Peer({"post", "from-nobody"}, nobody, program.path()).finish().first, 0);
  ASSERT_FALSE(center_->post("from-root-again"));
  ASSERT_TRUE(testing::waitUntil([&] { return inbox->names().size() >= 2; }));
  EXPECT_THAT(inbox->names(), ElementsAre("from-root", "from-root-again"));
}

// Centres in a second folder have the longest socket paths a centre binds: this test
// binds one for the user who runs it, and root's tests others for nobody. The check
// before them covers those paths, and leaves TMPDIR 36 characters less the digits of
// that uid and of the largest pid (README.md).
TEST(DistributedNotificationSocketRoomTest, TheCheckCoversASecondFolderAndNamesTmpdir) {
  {
    testing::TemporaryRoot root;
    requireRoomForSecondFolderOf(::geteuid());
    const std::string folder = root.resolve(DistributedNotificationCenter::kFolder);
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    // What holds the user's name sends its centre to a second folder.
    std::ofstream(folder + "/" + UserFolder::primaryName(::geteuid())) << "taken";
    const auto centre = DistributedNotificationCenter::create();
    ASSERT_TRUE(centre) << centre.error().fullDescription();
    const std::string bound = centre.value()->socketPath();
    EXPECT_EQ(bound.size() - std::to_string(::getpid()).size(),
              longestSocketPath(::geteuid()).size() - std::to_string(largestPid()).size())
        << bound;
  }

  const testing::TemporaryDirectory parent;
  const std::string deep = parent / std::string(64, 'd');
  std::filesystem::create_directory(deep);
  const testing::ScopedEnvironment tmpdir("TMPDIR", deep);
  const testing::TemporaryRoot root;
  const std::size_t room = 31 - std::to_string(largestPid()).size();
  try {
    requireRoomForSecondFolderOf(65534);
    ADD_FAILURE() << "a root under " << deep << " passed the check";
  } catch (const std::length_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("TMPDIR=" + deep));
    EXPECT_THAT(error.what(), HasSubstr("at most " + std::to_string(room) + " characters"));
  }
}

}  // namespace
}  // namespace platform
