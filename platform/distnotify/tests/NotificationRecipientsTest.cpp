#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/distnotify/NotificationRecipients.h"
#include "platform/distnotify/RecipientSocket.h"
#include "platform/distnotify/UserFolder.h"
#include "platform/distnotify/UserFolderIndex.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Delivery = NotificationRecipients::Delivery;

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A shared folder of the test's own. As root, folders and sockets are given to made-up
// users, and root's posts are root's; otherwise everything is this user's, and a post
// "from root" looks at the folder as root's would.
class NotificationRecipientsTest : public ::testing::Test {
 protected:
  static constexpr uid_t kUser = 4242;

  NotificationRecipientsTest() { EXPECT_EQ(::mkdir(shared_.c_str(), 01777), 0); }

  static bool superuser() { return ::geteuid() == 0; }
  // `made`, when root can give files to it; this user otherwise.
  static uid_t user(uid_t made) { return superuser() ? made : ::geteuid(); }

  static void giveTo(const std::string& path, uid_t owner) {
    if (superuser()) {
      ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
    }
  }

  // A folder in the shared folder, as a centre of `owner` makes it.
  std::string makeFolder(const std::string& name, uid_t owner) const {
    const std::string path = shared_ + "/" + name;
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    giveTo(path, owner);
    return path;
  }

  // A socket file nobody is bound to, as a centre that ended leaves.
  static void makeStaleSocket(const std::string& path, uid_t owner) {
    ASSERT_EQ(::mknod(path.c_str(), S_IFSOCK | 0600, 0), 0) << path;
    giveTo(path, owner);
  }

  // A bound socket that keeps what it is sent.
  static UniqueFd bindSocket(const std::string& path, uid_t owner) {
    auto bound = bindLocalSocket(path, SocketType::datagram, 0600);
    EXPECT_TRUE(bound) << path;
    if (!bound) return {};
    EXPECT_FALSE(setNonBlocking(bound.value().get()));
    giveTo(path, owner);
    return bound.take();
  }

  static std::vector<std::string> receivedBy(const UniqueFd& socket) {
    std::vector<std::string> received;
    while (auto datagram = receiveDatagram(socket.get(), 1024)) {
      received.push_back(datagram.value().bytes);
    }
    return received;
  }

  Delivery deliver(uid_t poster,
                   const std::function<void(const UserFolder&, const RecipientSocket&)>&
                       beforeRemoving = {}) const {
    auto recipients = NotificationRecipients::open(shared_, poster);
    EXPECT_TRUE(recipients) << recipients.error().fullDescription();
    if (!recipients) return {};
    auto delivery = recipients.value().deliver("note", beforeRemoving);
    EXPECT_TRUE(delivery) << delivery.error().fullDescription();
    return delivery ? delivery.value() : Delivery{};
  }

  testing::TemporaryDirectory base_;
  const std::string shared_ = base_ / "shared";
};

TEST_F(NotificationRecipientsTest, RemovingAnUnboundSocketNeverReachesOutsideItsFolder) {
  // The poster is root, or the folder's own user: either way the user may swap its
  // folder for another between the send and the removal.
  const uid_t owner = user(kUser);
  const uid_t poster = superuser() ? 0 : owner;
  const std::string name = "1.stale";
  const std::string elsewhere = base_ / "private";
  const std::string moved = base_ / "moved";
  const std::string folder = makeFolder(UserFolder::primaryName(owner), owner);

  // Where the user's folder was is now the private folder, or a link to it.
  struct Swap {
    std::string how;
    std::function<int()> swap;
    // Where the private folder's socket is afterwards.
    std::string socketAfter;
  };
  const Swap swaps[] = {
      {"exchanged",
       [&] {
         return ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, elsewhere.c_str(), RENAME_EXCHANGE);
       },
       folder + "/" + name},
      {"replaced by a link",
       [&] {
         return ::rename(folder.c_str(), moved.c_str()) == 0
                    ? ::symlink(elsewhere.c_str(), folder.c_str())
                    : -1;
       },
       elsewhere + "/" + name},
  };
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(swap.how);
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(elsewhere);
    std::filesystem::remove_all(moved);
    makeFolder(UserFolder::primaryName(owner), owner);
    makeStaleSocket(folder + "/" + name, owner);
    // Root's own, in a folder only root may enter.
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    const UniqueFd live = bindSocket(elsewhere + "/" + name, ::geteuid());

    int swapped = 0;
    const Delivery delivery = deliver(poster, [&](const UserFolder&, const RecipientSocket&) {
      ++swapped;
      ASSERT_EQ(swap.swap(), 0) << errnoText(errno);
    });
    ASSERT_EQ(swapped, 1);
    EXPECT_EQ(delivery.delivered, 0u);
    EXPECT_EQ(delivery.removed, 1u);
    EXPECT_TRUE(exists(swap.socketAfter));
    EXPECT_THAT(receivedBy(live), IsEmpty());
  }
}

TEST_F(NotificationRecipientsTest, OnlyTheFolderOwnersOwnSocketsGetAPost) {
  const uid_t owner = user(kUser);
  const std::string folder = makeFolder(UserFolder::primaryName(owner), owner);
  const UniqueFd own = bindSocket(folder + "/1.own", owner);
  // A live socket of the same user elsewhere, which a link must not lead to.
  const UniqueFd elsewhere = bindSocket(base_ / "elsewhere", owner);
  ASSERT_EQ(::symlink((base_ / "elsewhere").c_str(), (folder + "/2.link").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder + "/3.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mknod((folder + "/4.file").c_str(), S_IFREG | 0600, 0), 0);
  UniqueFd foreign;
  if (superuser()) foreign = bindSocket(folder + "/5.foreign", kUser + 1);

  for (const uid_t poster : {owner, uid_t{0}}) {
    SCOPED_TRACE(poster);
    EXPECT_EQ(deliver(poster).delivered, 1u);
    EXPECT_THAT(receivedBy(own), ElementsAre("note"));
  }
  EXPECT_THAT(receivedBy(elsewhere), IsEmpty());
  if (foreign) {
    EXPECT_THAT(receivedBy(foreign), IsEmpty());
  }
}

TEST_F(NotificationRecipientsTest, AUsersFoldersAreKnownByTheirOwnerNotByTheirName) {
  if (!superuser()) GTEST_SKIP() << "needs the superuser to give folders away";
  constexpr uid_t kStranger = kUser + 1;
  const auto open = [&] {
    auto recipients = NotificationRecipients::open(shared_, kUser);
    EXPECT_TRUE(recipients);
    return recipients.take();
  };
  const auto namesOf = [&](uid_t user) {
    std::vector<std::string> names;
    auto folders = open().foldersOf(user);
    EXPECT_TRUE(folders);
    for (const UserFolder& folder : folders.value()) names.push_back(folder.name());
    return names;
  };
  // Nothing yet, then the stranger's folders in the user's names: none of them counts.
  EXPECT_THAT(namesOf(kUser), IsEmpty());
  makeFolder(UserFolder::primaryName(kUser), kStranger);
  makeFolder(UserFolder::fallbackName(kUser, "a"), kStranger);
  EXPECT_THAT(namesOf(kUser), IsEmpty());
  // The user's own under another name are found, and reached by root too.
  const std::string own = makeFolder(UserFolder::fallbackName(kUser, "b"), kUser);
  const UniqueFd socket = bindSocket(own + "/1.x", kUser);
  EXPECT_THAT(namesOf(kUser), ElementsAre(UserFolder::fallbackName(kUser, "b")));
  EXPECT_EQ(deliver(kUser).delivered, 1u);
  EXPECT_EQ(deliver(0).delivered, 1u);
  EXPECT_THAT(receivedBy(socket), ElementsAre("note", "note"));

  // The user's own primary folder, once it holds the name, is the only one.
  std::filesystem::remove(shared_ + "/" + UserFolder::primaryName(kUser));
  makeFolder(UserFolder::primaryName(kUser), kUser);
  EXPECT_THAT(namesOf(kUser), ElementsAre(UserFolder::primaryName(kUser)));
  // Open to others, it is refused rather than passed over.
  ASSERT_EQ(::chmod((shared_ + "/" + UserFolder::primaryName(kUser)).c_str(), 0777), 0);
  EXPECT_EQ(open().foldersOf(kUser).error().code, EPERM);
}

TEST_F(NotificationRecipientsTest, OneUsersEntriesCostNoOtherUserItsDelivery) {
  if (!superuser()) GTEST_SKIP() << "needs the superuser for other users' folders";
  constexpr uid_t kCrowder = kUser + 1;
  const std::string crowded = makeFolder(UserFolder::primaryName(kCrowder), kCrowder);
  for (int i = 0; i < 2'000; ++i) {
    const std::string path = crowded + "/file." + std::to_string(i);
    ASSERT_EQ(::mknod(path.c_str(), S_IFREG | 0600, 0), 0);
  }
  for (int i = 0; i < 1'024; ++i)
    makeStaleSocket(crowded + "/socket." + std::to_string(i), kCrowder);
  // And many folders of the crowder's own, in the shared folder.
  for (int i = 0; i < 100; ++i) {
    makeFolder(UserFolder::fallbackName(kCrowder, std::to_string(i)), kCrowder);
  }
  const std::string folder = makeFolder(UserFolder::primaryName(kUser), kUser);
  const UniqueFd socket = bindSocket(folder + "/1.x", kUser);

  const Delivery delivery = deliver(0);
  EXPECT_EQ(delivery.delivered, 1u);
  EXPECT_THAT(receivedBy(socket), ElementsAre("note"));
  // The crowder's own budget is all its entries cost.
  EXPECT_LE(delivery.removed, NotificationRecipients::kMaxSocketsPerUser);
}

// A folder in memory (as /run is, where the shared folder lies), so that making many
// entries costs the test little; the temporary folder where there is none.
class MemoryFolder {
 public:
  MemoryFolder() {
    std::string pattern = "/dev/shm/vyr-test-XXXXXX";
    if (std::filesystem::is_directory("/dev/shm") && ::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    } else {
      fallback_.emplace();
      path_ = fallback_->path();
    }
  }
  ~MemoryFolder() {
    if (!fallback_) std::filesystem::remove_all(path_);
  }
  MemoryFolder(const MemoryFolder&) = delete;
  MemoryFolder& operator=(const MemoryFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::optional<testing::TemporaryDirectory> fallback_;
  std::string path_;
};

TEST(NotificationRecipientsIndexTest, ManyForeignFoldersCostRootsPostsOneLook) {
  const MemoryFolder memory;
  const std::string shared = memory.path() + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
  // Folders named as users' folders that are not those users' own: a stranger's.
  constexpr int kForeign = 100'000;
  constexpr uid_t kFirstForeign = 200'000;
  for (int i = 0; i < kForeign; ++i) {
    const std::string path = shared + "/" + UserFolder::primaryName(kFirstForeign + i);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  }
  const uid_t owner = ::geteuid() == 0 ? 4242 : ::geteuid();
  const auto makeUserFolder = [&](uid_t user) {
    const std::string path = shared + "/" + UserFolder::primaryName(user);
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
    if (::geteuid() == 0) {
      EXPECT_EQ(::lchown(path.c_str(), user, user), 0);
    }
    auto socket = bindLocalSocket(path + "/1.x", SocketType::datagram, 0600);
    EXPECT_TRUE(socket);
    if (::geteuid() == 0) {
      EXPECT_EQ(::lchown((path + "/1.x").c_str(), user, user), 0);
    }
    return socket ? socket.take() : UniqueFd();
  };
  const UniqueFd socket = makeUserFolder(owner);
  // The folder settled a while ago.
  const auto settle = [&] {
    timespec times[2] = {{::time(nullptr) - 10, 0}, {::time(nullptr) - 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, shared.c_str(), times, 0), 0);
  };
  settle();

  UserFolderIndex index;
  const auto post = [&] {
    auto recipients = NotificationRecipients::open(shared, 0, &index);
    EXPECT_TRUE(recipients);
    const auto delivery = recipients.value().deliver("note");
    EXPECT_TRUE(delivery);
    return delivery ? delivery.value().delivered : 0;
  };
  // The first post looks at every entry once; the next ones only at the users' folders
  // (bench_distnotify has what that costs).
  EXPECT_EQ(post(), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(post(), 1u);
  EXPECT_EQ(index.listings(), 1u);

  // A user folder made since is reached at once, the folder listed again.
  const uid_t second = ::geteuid() == 0 ? 4243 : owner;
  if (second != owner) {
    const UniqueFd secondSocket = makeUserFolder(second);
    EXPECT_EQ(post(), 2u);
    EXPECT_EQ(index.listings(), 2u);
  }
}

}  // namespace
}  // namespace platform
