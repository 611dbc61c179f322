#include "platform/distnotify/UserFolder.h"

#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <utility>

namespace platform {

std::string UserFolder::primaryName(uid_t user) { return std::to_string(user); }

std::string UserFolder::fallbackName(uid_t user, std::string_view suffix) {
  return primaryName(user) + "." + std::string(suffix);
}

std::optional<uid_t> UserFolder::userOfName(std::string_view name) {
  const std::string_view digits = name.substr(0, name.find('.'));
  if (digits.size() < name.size() && digits.size() + 1 == name.size()) return std::nullopt;
  uid_t user = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), user);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Written as primaryName writes it: no sign, no leading zero.
  if (primaryName(user) != digits) return std::nullopt;
  return user;
}

UserFolder::Standing UserFolder::standingOf(const struct stat& info, uid_t user) {
  if (!S_ISDIR(info.st_mode) || info.st_uid != user) return Standing::foreign;
  // Whoever may write to the folder may fill it or, sticky or not, add sockets that
  // take what the user's centres send.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Standing::open;
  return Standing::own;
}

Result<UserFolder> UserFolder::open(int sharedFolder, std::string name, uid_t user) {
  UniqueFd fd(retryOnEintr([&] {
    return ::openat(sharedFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }));
  // A link in the folder's place fails with ELOOP (or ENOTDIR): not the user's either.
  if (!fd) {
    if (errno == ELOOP || errno == ENOTDIR) return Error::posix(EPERM);
    return Error::posixCall("openat", errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Error::posixCall("fstat", errno);
  if (standingOf(info, user) != Standing::own) {
    Error error = Error::posix(EPERM);
    error.description =
        "folder '" + name + "' is not a folder of user " + std::to_string(user) + "'s own";
    return error;
  }
  return UserFolder(std::move(fd), std::move(name), user);
}

UserFolder::UserFolder(UniqueFd fd, std::string name, uid_t user)
    : fd_(std::move(fd)), name_(std::move(name)), user_(user) {}

}  // namespace platform
