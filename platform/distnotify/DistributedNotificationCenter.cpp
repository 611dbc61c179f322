#include "platform/distnotify/DistributedNotificationCenter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/archive/ArchiveValue.h"
#include "platform/archive/KeyedArchive.h"
#include "platform/distnotify/NotificationRecipients.h"
#include "platform/distnotify/UserFolder.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/Fatal.h"
#include "platform/runtime/Hex.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/Paths.h"

namespace platform {
namespace {

// A notification on the wire: its name and its user information.
constexpr std::string_view kNotificationKind = "DistributedNotification";
constexpr const char* kNameKey = "name";
constexpr const char* kUserInfoKey = "userInfo";

// Every user's processes put their folders in the shared folder, and none may remove
// another user's: world-writable and sticky, like /tmp.
constexpr mode_t kFolderMode = 01777;
// A user's own folder: nobody else may add to it or look into it.
constexpr mode_t kUserFolderMode = 0700;
// Only the centre's own user (and root) can send to its socket.
constexpr mode_t kSocketMode = 0600;
// Attempts at a fresh name for a folder or a socket; a clash of random names is already
// unlikely.
constexpr int kNameAttempts = 4;

// Makes the shared folder when it is missing, as under a test's own root (the
// installation makes it otherwise), then opens it: one that another user could empty or
// replace is refused.
Result<NotificationRecipients> openSharedFolder(const std::string& folder) {
  if (auto error = createParentDirectories(folder, 0755)) return *std::move(error);
  if (::mkdir(folder.c_str(), kFolderMode) == 0) {
    // The file-creation mask may have taken away what other users need.
    if (::chmod(folder.c_str(), kFolderMode) != 0) return Error::posixCall("chmod", errno);
  } else if (errno != EEXIST) {
    return Error::posixCall("mkdir", errno);
  }
  return NotificationRecipients::open(folder, ::geteuid());
}

// Random digits for a name nobody else can guess or take first.
Result<std::string> randomDigits() {
  std::string random(8, '\0');
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    return Error::posixCall("getrandom", errno);
  }
  return hexLower(random);
}

// The folder this user's centres bind in, made when it has none: its primary one, or,
// while another user holds that name, one under a name nobody can take first.
Result<UserFolder> ownFolder(const NotificationRecipients& shared) {
  const uid_t user = ::geteuid();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto folders = shared.foldersOf(user);
    if (!folders) return folders.error();
    if (!folders.value().empty()) return std::move(folders.value().front());
    std::string name = UserFolder::primaryName(user);
    if (attempt > 0) {
      const auto random = randomDigits();
      if (!random) return random.error();
      name = UserFolder::fallbackName(user, random.value());
    }
    if (::mkdirat(shared.fd(), name.c_str(), kUserFolderMode) != 0) {
      // Taken: by another user, or by a centre of this user's, which the next look finds.
      if (errno == EEXIST) continue;
      return Error::posixCall("mkdirat", errno);
    }
    // The file-creation mask may have taken away what the user needs; nobody else can
    // replace the new entry in the sticky folder.
    if (::fchmodat(shared.fd(), name.c_str(), kUserFolderMode, 0) != 0) {
      return Error::posixCall("fchmodat", errno);
    }
    return UserFolder::open(shared.fd(), std::move(name), user);
  }
  return Error::posix(EEXIST);
}

// A name no other centre of this user uses: this process and random digits.
Result<std::string> socketName() {
  auto random = randomDigits();
  if (!random) return random.error();
  return std::to_string(::getpid()) + "." + random.value();
}

std::optional<Notification> notificationFrom(const std::string& bytes) {
  const auto value = KeyedArchive::decode(bytes, {kNotificationKind});
  const ArchiveValue::Object* object = value ? value->asObject(kNotificationKind) : nullptr;
  const ArchiveValue* name = object ? object->field(kNameKey) : nullptr;
  const ArchiveValue* userInfo = object ? object->field(kUserInfoKey) : nullptr;
  if (name == nullptr || userInfo == nullptr || name->asProperty() == nullptr ||
      userInfo->asProperty() == nullptr) {
    return std::nullopt;
  }
  const std::string* nameText = name->asProperty()->asString();
  const PropertyValue::Dictionary* dictionary = userInfo->asProperty()->asDictionary();
  if (nameText == nullptr || nameText->empty() || dictionary == nullptr) return std::nullopt;
  return Notification{*nameText, *dictionary};
}

}  // namespace

Result<std::unique_ptr<DistributedNotificationCenter>> DistributedNotificationCenter::create() {
  const std::string folder = paths::resolve(kFolder);
  const auto shared = openSharedFolder(folder);
  if (!shared) return shared.error();
  auto own = ownFolder(shared.value());
  if (!own) return own.error();

  std::string name;
  std::string path;
  UniqueFd socket;
  for (int attempt = 0; !socket; ++attempt) {
    auto made = socketName();
    if (!made) return made.error();
    name = made.take();
    path = folder + "/" + own.value().name() + "/" + name;
    auto bound = bindLocalSocket(path, SocketType::datagram, kSocketMode);
    if (!bound) {
      if (bound.error().code != EADDRINUSE || attempt + 1 == kNameAttempts) return bound.error();
      continue;
    }
    socket = bound.take();
  }
  OptionalError error = setNonBlocking(socket.get());
  if (!error) error = setPassCredentials(socket.get());
  auto wakeup = error ? Result<WakeupPipe>(*error) : WakeupPipe::create();
  if (!wakeup) {
    ::unlinkat(own.value().fd(), name.c_str(), 0);
    return wakeup.error();
  }
  return std::unique_ptr<DistributedNotificationCenter>(new DistributedNotificationCenter(
      folder, own.take(), std::move(name), std::move(path), std::move(socket), wakeup.take()));
}

DistributedNotificationCenter::DistributedNotificationCenter(std::string folder,
                                                             UserFolder ownFolder,
                                                             std::string socketName,
                                                             std::string socketPath,
                                                             UniqueFd socket, WakeupPipe wakeup)
    : folder_(std::move(folder)),
      ownFolder_(std::move(ownFolder)),
      socketName_(std::move(socketName)),
      socketPath_(std::move(socketPath)),
      socket_(std::move(socket)),
      wakeup_(std::move(wakeup)),
      receiver_([this] { receive(); }) {}

DistributedNotificationCenter::~DistributedNotificationCenter() {
  stopping_ = true;
  wakeup_.wake();
  receiver_.join();
  ::unlinkat(ownFolder_.fd(), socketName_.c_str(), 0);
}

NotificationCenter::Registration DistributedNotificationCenter::addObserver(
    std::string name, Block block, std::shared_ptr<DispatchQueue> queue) {
  // Observers never run on the receiving thread, which a block might wait for.
  if (!queue) fatal("A distributed notification observer needs a queue");
  return observers_.addObserver(std::move(name), std::move(block), std::move(queue));
}

OptionalError DistributedNotificationCenter::post(const std::string& name,
                                                  const PropertyValue::Dictionary& userInfo) const {
  if (name.empty()) return Error{Error::kPosixDomain, EINVAL, "A notification needs a name"};
  const auto bytes = KeyedArchive::encode(ArchiveValue::Object{
      std::string(kNotificationKind),
      {{kNameKey, PropertyValue(name)}, {kUserInfoKey, PropertyValue(userInfo)}}});
  if (!bytes) {
    return Error{Error::kPosixDomain, EINVAL, "The notification cannot be archived: " + name};
  }
  if (bytes->size() > kMaxNotificationSize) {
    return Error{Error::kPosixDomain, EMSGSIZE, "The notification is too large: " + name};
  }

  const auto recipients = NotificationRecipients::open(folder_, ::geteuid(), &index_);
  if (!recipients) return recipients.error();
  const auto delivery = recipients.value().deliver(*bytes);
  if (!delivery) return delivery.error();
  if (delivery.value().delivered == 0) {
    return Error{Error::kPosixDomain, ENXIO, "The notification reached no centre: " + name};
  }
  return std::nullopt;
}

void DistributedNotificationCenter::receive() {
  pollfd watched[] = {{socket_.get(), POLLIN, 0}, {wakeup_.readFd(), POLLIN, 0}};
  while (!stopping_) {
    if (retryOnEintr([&] { return ::poll(watched, std::size(watched), -1); }) == -1) return;
    if (watched[1].revents != 0) wakeup_.drain();
    if (watched[0].revents != 0) receiveWaiting();
  }
}

void DistributedNotificationCenter::receiveWaiting() {
  const uid_t ownUser = ::getuid();
  while (!stopping_) {
    auto datagram = receiveDatagram(socket_.get(), kMaxNotificationSize);
    if (!datagram) {
      // An oversized datagram is gone; anything else ends this pass.
      if (datagram.error().code == EMSGSIZE) continue;
      return;
    }
    const auto& sender = datagram.value().sender;
    if (!sender || (sender->uid != ownUser && sender->uid != 0)) continue;
    if (auto notification = notificationFrom(datagram.value().bytes)) {
      observers_.post(*notification);
    }
  }
}

}  // namespace platform
