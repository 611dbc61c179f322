#include "platform/keychain/KeychainServiceClient.h"

#include <sys/socket.h>
#include <sys/time.h>

#include "platform/keychain/KeychainServiceMessages.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"

namespace platform::keychain {
namespace {

// The service answers from its loop at once; a reply this late means it is stuck, and
// the caller is better told so than kept waiting.
constexpr timeval kReplyTimeout{10, 0};

}  // namespace

Status KeychainServiceClient::copyMatching(const KeychainQuery& query,
                                           std::vector<KeychainItem>& results) {
  results.clear();
  const auto request = KeychainServiceMessages::encodeRequest(query);
  if (!request) return status::kParameter;
  auto connection = connectLocalSocket(KeychainServiceMessages::socketPath(), SocketType::stream);
  if (!connection) return status::kNoSuchKeychain;
  const int fd = connection.value().get();
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kReplyTimeout, sizeof(kReplyTimeout)) != 0 ||
      sendAll(fd, *request) || ::shutdown(fd, SHUT_WR) != 0) {
    return status::kNoSuchKeychain;
  }
  const auto reply = readAll(fd, KeychainServiceMessages::kMaxReplyBytes);
  if (!reply || reply.value().empty()) return status::kNoSuchKeychain;
  return KeychainServiceMessages::decodeReply(reply.value(), results);
}

}  // namespace platform::keychain
