#pragma once

#include <sys/types.h>

#include <chrono>
#include <string_view>

#include "platform/runtime/Error.h"

namespace upwarden {

// Hands one line to a user's update agent, as the product's update machinery does
// (typically the superuser, and the line may carry a secret such as an update token).
//
// Every user's socket lives in the one shared folder (see UpdateSocket), so whoever
// binds "<uid>.sock" first holds it, and the agent's own checks protect only the agent.
// The sender therefore trusts neither the name nor what it leads to: the entry itself
// must be a socket that the target user owns (a link there is never followed, as
// connect would follow it to any socket its maker chose), and after connecting, the
// listening end must have been set up by that user (its credentials on the connection,
// recorded by the kernel when it started listening). Anything else receives nothing.
//
// Whoever holds the name may also never accept: a listener whose backlog is full
// would keep a blocking connect waiting for good, and with it every user served after
// this one. The connection is therefore made without blocking, retried while the
// backlog stays full, and given up after a short bound.
class UpdateLineSender {
 public:
  // How long a full backlog is waited out before the line is given up.
  static constexpr std::chrono::milliseconds kConnectBound{1000};

  // Sends `line` followed by a line feed to the agent of user `user`, at
  // UpdateSocket::pathForUser(user). Errors (POSIX domain): EINVAL for a line the agent
  // could not take as one line (a line end or a zero byte in it, or longer than its
  // buffer holds), ELOOP when a link stands at the path, EPERM when the entry there is
  // not a socket of `user` or its listening end belongs to another user, ETIMEDOUT when
  // the listener's backlog stayed full for `connectBound`, else the error of looking at
  // the entry, connecting, reading the credentials or sending.
  static platform::OptionalError send(uid_t user, std::string_view line,
                                      std::chrono::milliseconds connectBound = kConnectBound);
};

}  // namespace upwarden
