#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "warrend/Connection.h"
#include "warrend/PeerCredentials.h"
#include "warrend/PeerTrust.h"

namespace warrend {

// One client of the keychain service: the agent and the product's other programs run
// as ordinary users and may not open the system keychain's file, so the daemon reads it
// for them. A client sends one search and gets one answer (KeychainServiceMessages).
//
// The answer is the keychain's own for the client's program, so an item's access list
// decides whose secret may be read; and only users the daemon trusts are answered at
// all (the superuser, its own user, members of the product's group): a program path
// alone proves nothing, since any user can run any program. Others get
// kAuthorizationFailed.
class KeychainConnection final : public Connection {
 public:
  // Takes `fd` (an accepted, non-blocking socket); nothing for a negative one.
  static std::shared_ptr<KeychainConnection> create(ConnectionLoop& loop, int fd,
                                                    const PeerTrust& trust);

  bool wantRead() const override { return !reply_; }
  bool wantWrite() const override { return reply_.has_value(); }
  void read() override;
  void write() override;

 private:
  KeychainConnection(ConnectionLoop& loop, int fd, std::optional<PeerCredentials> peer,
                     bool allowed);
  // The reply to the whole request; closes the connection when there is none to give.
  void answer();

  // Loop thread only, as everything below.
  const std::optional<PeerCredentials> peer_;
  const bool allowed_;
  std::string request_;
  std::optional<std::string> reply_;
  std::size_t sent_ = 0;
};

}  // namespace warrend
