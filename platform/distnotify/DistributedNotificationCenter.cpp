#include "platform/distnotify/DistributedNotificationCenter.h"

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
#include "platform/runtime/Directories.h"
#include "platform/runtime/Fatal.h"
#include "platform/runtime/Hex.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/SharedFolder.h"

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
// Attempts at a fresh socket name; a clash of random names is already unlikely.
constexpr int kNameAttempts = 4;

// Makes `folder` with `mode` unless it is there, then checks that only root and this
// user can remove, rename or replace what is in it (checkSharedFolder): one made by
// another user first is refused.
OptionalError makeFolder(const std::string& folder, mode_t mode) {
  if (::mkdir(folder.c_str(), mode) == 0) {
    // The file-creation mask may have taken away what other users need.
    if (::chmod(folder.c_str(), mode) != 0) return Error::posixCall("chmod", errno);
  } else if (errno != EEXIST) {
    return Error::posixCall("mkdir", errno);
  }
  return checkSharedFolder(folder);
}

// The folder this process's centres bind in, made when missing: the shared folder
// (made by root at installation, or by this user, as under a test's own root), then
// this user's own folder in it.
Result<std::string> makeUserFolder(const std::string& folder) {
  if (auto error = createParentDirectories(folder, 0755)) return *std::move(error);
  if (auto error = makeFolder(folder, kFolderMode)) return *std::move(error);
  std::string own = NotificationRecipients::userFolder(folder, ::geteuid());
  if (auto error = makeFolder(own, kUserFolderMode)) return *std::move(error);
  return own;
}

// A name no other centre of this user uses: this process and random digits.
Result<std::string> socketName() {
  std::string random(8, '\0');
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    return Error::posixCall("getrandom", errno);
  }
  return std::to_string(::getpid()) + "." + hexLower(random);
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
  const auto own = makeUserFolder(folder);
  if (!own) return own.error();

  std::string path;
  UniqueFd socket;
  for (int attempt = 0; !socket; ++attempt) {
    auto name = socketName();
    if (!name) return name.error();
    path = own.value() + "/" + name.value();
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
    ::unlink(path.c_str());
    return wakeup.error();
  }
  return std::unique_ptr<DistributedNotificationCenter>(
      new DistributedNotificationCenter(folder, std::move(path), std::move(socket), wakeup.take()));
}

DistributedNotificationCenter::DistributedNotificationCenter(std::string folder,
                                                             std::string socketPath,
                                                             UniqueFd socket, WakeupPipe wakeup)
    : folder_(std::move(folder)),
      socketPath_(std::move(socketPath)),
      socket_(std::move(socket)),
      wakeup_(std::move(wakeup)),
      receiver_([this] { receive(); }) {}

DistributedNotificationCenter::~DistributedNotificationCenter() {
  stopping_ = true;
  wakeup_.wake();
  receiver_.join();
  ::unlink(socketPath_.c_str());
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

  const auto recipients = NotificationRecipients::scan(folder_, ::geteuid());
  if (!recipients) return recipients.error();
  auto sender = openDatagramSocket(true);
  if (!sender) return sender.error();
  std::size_t delivered = 0;
  for (const std::string& path : recipients.value().sockets) {
    const OptionalError error = sendDatagram(sender.value().get(), path, *bytes);
    if (!error) ++delivered;
    // Nobody is bound there any more: a centre ended without removing its file.
    if (error && error->code == ECONNREFUSED) removeStaleSocket(path);
  }
  if (delivered == 0) {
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
