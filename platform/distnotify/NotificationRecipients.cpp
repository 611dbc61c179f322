#include "platform/distnotify/NotificationRecipients.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/SharedFolder.h"

namespace platform {
namespace {

// The entries of a folder held open as `fd`, read through a descriptor of their own so
// that `fd` stays as it is.
class Listing {
 public:
  explicit Listing(int fd) {
    const int own = retryOnEintr(
        [&] { return ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (own == -1) return;
    directory_.reset(::fdopendir(own));
    if (!directory_) ::close(own);
  }

  bool valid() const { return directory_ != nullptr; }

  // The next entry other than "." and ".."; null at the end.
  const dirent* next() {
    while (const dirent* entry = ::readdir(directory_.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") return entry;
    }
    return nullptr;
  }

 private:
  struct Closer {
    void operator()(DIR* directory) const { ::closedir(directory); }
  };
  std::unique_ptr<DIR, Closer> directory_;
};

// Whether an entry may be of `type` by what the listing says: file systems that do not
// say (DT_UNKNOWN) leave it to a look at the entry itself.
bool mayBe(const dirent& entry, unsigned char type) {
  return entry.d_type == type || entry.d_type == DT_UNKNOWN;
}

// What the entry `name` of the folder `folder` is to `user`, looked at without following
// a link; nothing when it is gone.
std::optional<UserFolder::Standing> standingOf(int folder, const char* name, uid_t user) {
  struct stat info {};
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return UserFolder::standingOf(info, user);
}

}  // namespace

Result<NotificationRecipients> NotificationRecipients::open(const std::string& path, uid_t poster,
                                                            UserFolderIndex* index) {
  UniqueFd folder(retryOnEintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!folder) {
    const Error failed = Error::posixCall("open", errno);
    // A link in the folder's place could be pointed anywhere.
    if (failed.code == ELOOP || failed.code == ENOTDIR) {
      return checkSharedFolder(path).value_or(failed);
    }
    return failed;
  }
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) return Error::posixCall("fstat", errno);
  if (auto error = checkSharedFolder(info, path, ::geteuid())) return *std::move(error);
  return NotificationRecipients(std::move(folder), path, poster, index);
}

NotificationRecipients::NotificationRecipients(UniqueFd folder, std::string path, uid_t poster,
                                               UserFolderIndex* index)
    : folder_(std::move(folder)), path_(std::move(path)), poster_(poster), index_(index) {}

Result<std::vector<UserFolder>> NotificationRecipients::foldersOf(uid_t user) const {
  std::vector<UserFolder> folders;
  const std::string primary = UserFolder::primaryName(user);
  const auto standing = standingOf(fd(), primary.c_str(), user);
  if (standing == UserFolder::Standing::open) {
    Error error = Error::posix(EPERM);
    error.description = "folder '" + path_ + "/" + primary + "' is open to other users";
    return error;
  }
  if (standing == UserFolder::Standing::own) {
    auto folder = UserFolder::open(fd(), primary, user);
    if (!folder) return folder.error();
    folders.push_back(folder.take());
    return folders;
  }
  // Another user holds the name (or nobody yet): the user's folders under other names,
  // found by their owner. Only names of this user's form cost a look.
  Listing listing(fd());
  if (!listing.valid()) return Error::posixCall("opendir", errno);
  while (folders.size() < kMaxFoldersPerUser) {
    const dirent* entry = listing.next();
    if (entry == nullptr) break;
    if (entry->d_name == primary || !mayBe(*entry, DT_DIR)) continue;
    if (UserFolder::userOfName(entry->d_name) != user) continue;
    if (standingOf(fd(), entry->d_name, user) != UserFolder::Standing::own) continue;
    if (auto folder = UserFolder::open(fd(), entry->d_name, user)) folders.push_back(folder.take());
  }
  return folders;
}

OptionalError NotificationRecipients::forEachFolder(
    const std::function<void(const UserFolder&)>& visit) const {
  if (poster_ != 0) {
    auto folders = foldersOf(poster_);
    if (!folders) return folders.error();
    for (const UserFolder& folder : folders.value()) visit(folder);
    return std::nullopt;
  }
  UserFolderIndex unshared;
  const auto entries = (index_ != nullptr ? index_ : &unshared)->entries(fd(), kMaxFoldersPerUser);
  if (!entries) return entries.error();
  for (const auto& [name, user] : entries.value()) {
    if (auto folder = UserFolder::open(fd(), name, user)) visit(folder.value());
  }
  return std::nullopt;
}

Result<NotificationRecipients::Delivery> NotificationRecipients::deliver(
    std::string_view bytes,
    const std::function<void(const UserFolder&, const RecipientSocket&)>& beforeRemoving) const {
  auto sender = openDatagramSocket(true);
  if (!sender) return sender.error();
  Delivery delivery;
  std::unordered_map<uid_t, std::size_t> socketsPerUser;
  const auto error = forEachFolder([&](const UserFolder& folder) {
    std::size_t& sockets = socketsPerUser[folder.user()];
    Listing listing(folder.fd());
    if (!listing.valid()) return;
    for (std::size_t read = 0; read < kMaxEntriesPerFolder && sockets < kMaxSocketsPerUser;
         ++read) {
      const dirent* entry = listing.next();
      if (entry == nullptr) break;
      if (!mayBe(*entry, DT_SOCK)) continue;
      const auto socket = RecipientSocket::open(folder, entry->d_name);
      if (!socket) continue;
      ++sockets;
      const OptionalError sent = socket->send(sender.value().get(), bytes);
      if (!sent) {
        ++delivery.delivered;
      } else if (sent->code == ECONNREFUSED) {
        // A centre that ended without removing its socket.
        if (beforeRemoving) beforeRemoving(folder, *socket);
        if (socket->remove(folder)) ++delivery.removed;
      }
    }
  });
  if (error) return *error;
  return delivery;
}

}  // namespace platform
