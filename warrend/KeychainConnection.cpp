/*
 * Serves one keychain search per connection. The peer's credentials and whether they are trusted
 * are fixed when the connection is created. read collects the request until the peer ends its
 * stream, and answer then builds the reply. Setting reply_ switches the loop from reading to
 * writing. write sends the reply across as many calls as needed and closes once it is all out.
 */
#include "warrend/KeychainConnection.h"

#include <cerrno>

#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainServiceMessages.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/SysLog.h"

namespace warrend {
namespace {

namespace keychain = platform::keychain;
using keychain::KeychainServiceMessages;

}  // namespace

std::shared_ptr<KeychainConnection> KeychainConnection::create(ConnectionLoop& loop, int fd,
                                                               const PeerTrust& trust) {
  // A negative descriptor yields no connection at all.
  if (fd < 0) return nullptr;
  // Read at accept, as for the service socket: the program the client runs then.
  auto peer = PeerCredentials::ofSocket(fd);
  // Decided once here: a peer whose credentials cannot be read is never allowed, and answer closes
  // on it without replying.
  const bool allowed = peer && trust.allowsUser(*peer);
  return std::shared_ptr<KeychainConnection>(
      new KeychainConnection(loop, fd, std::move(peer), allowed));
}

KeychainConnection::KeychainConnection(ConnectionLoop& loop, int fd,
                                       std::optional<PeerCredentials> peer, bool allowed)
    : Connection(loop, fd), peer_(std::move(peer)), allowed_(allowed) {}

void KeychainConnection::read() {
  char buffer[4096];
  const auto received = platform::readSome(fd(), buffer, sizeof(buffer));
  if (!received) {
    // EAGAIN only means nothing is waiting on the non-blocking socket; any other error ends the
    // connection.
    if (received.error().code != EAGAIN) close();
    return;
  }
  // A zero-byte read is the end of the peer's stream, so request_ now holds the whole request.
  if (received.value() == 0) {
    answer();
    return;
  }
  request_.append(buffer, received.value());
  // Checked after appending, so the buffer may pass the limit by less than one read before the
  // connection closes.
  if (request_.size() > KeychainServiceMessages::kMaxRequestBytes) {
    platform::syslogLine(LOG_ERR, "KeychainConnection: Request too large");
    close();
  }
}

void KeychainConnection::answer() {
  if (!peer_) {
    close();
    return;
  }
  std::vector<keychain::KeychainItem> items;
  // A refused peer still gets an encoded reply, with this status and no items.
  keychain::Status status = keychain::status::kAuthorizationFailed;
  if (allowed_) {
    const auto query = KeychainServiceMessages::decodeRequest(request_);
    if (!query) {
      platform::syslogLine(LOG_ERR, "KeychainConnection: Malformed request");
      close();
      return;
    }
    const auto target = keychain::Keychain::system();
    // The search runs for the peer's executable path, so each item's own access list decides what
    // this program may read.
    status = target ? target->copyMatchingFor(peer_->executablePath, *query, items)
                    : keychain::status::kNoSuchKeychain;
  } else {
    platform::syslogf(LOG_NOTICE, "KeychainConnection: Refused user %u",
                      static_cast<unsigned>(peer_->uid));
  }
  // Once set, wantRead turns false and wantWrite true; a failed encoding leaves nothing to send,
  // so the connection closes.
  reply_ = KeychainServiceMessages::encodeReply(status, items);
  if (!reply_) close();
}

void KeychainConnection::write() {
  if (!reply_) return;
  // sent_ is the offset already delivered, so partial sends resume where the last one stopped.
  const auto sent = platform::sendSome(fd(), reply_->data() + sent_, reply_->size() - sent_);
  if (!sent) {
    if (sent.error().code != EAGAIN) close();
    return;
  }
  sent_ += sent.value();
  // Each connection carries one reply only.
  if (sent_ == reply_->size()) close();
}

}  // namespace warrend
