#include "GpbConnection.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "ConnectionLoop.h"
#include "PeerTrust.h"
#include "runtime/Fatal.h"
#include "runtime/SysLog.h"

namespace warrend {
namespace {

using common::ServiceFrame;
constexpr std::size_t kHeaderSize = ServiceFrame::kHeaderSize;

}  // namespace

GpbConnection::GpbConnection(ConnectionLoop& loop, int fd, const PeerTrust& trust)
    : Connection(loop, fd) {
  readPeerCredentials(trust);
}

GpbConnection::~GpbConnection() = default;

void GpbConnection::readPeerCredentials(const PeerTrust& trust) {
  auto peer = PeerCredentials::ofSocket(fd());
  if (!peer) {
    platform::syslogLine(LOG_ERR, "GpbConnection: getpeereid() failed.");
    return;
  }
  peer_ = std::move(*peer);
  trusted_ = trust.trusts(peer_);
}

bool GpbConnection::wantWrite() const {
  if (wantClose()) return false;
  std::lock_guard lock(sendMutex_);
  return !sendData_.empty();
}

GpbConnection::Limits GpbConnection::limits() const {
  return isTrusted() ? kTrustedLimits : kUntrustedLimits;
}

void GpbConnection::send(std::string message) {
  // A closing connection's queue goes with it; nothing more is sent.
  if (wantClose()) return;
  const std::size_t limit = limits().maxQueuedBytes;
  bool queued = false;
  {
    std::lock_guard lock(sendMutex_);
    if (queuedBytes_ <= limit && message.size() <= limit - queuedBytes_) {
      queuedBytes_ += message.size();
      sendData_.push_back(std::move(message));
      queued = true;
    }
  }
  if (!queued) {
    // A peer that does not read its replies would otherwise grow the daemon for ever.
    platform::syslogf(LOG_ERR, "GpbConnection: Send queue over %zu bytes, closing", limit);
    close();
    return;
  }
  // A reply queued by the loop's own pass is seen when the next pass builds its
  // poll set; only other threads need to wake the loop.
  if (!loop().isInPassOnThisThread()) loop().wakeup();
}

void GpbConnection::closeAndDropQueue() {
  close();
  sending_ = false;
  std::lock_guard lock(sendMutex_);
  sendData_.clear();
  queuedBytes_ = 0;
}

void GpbConnection::read() {
  if (receivePiece_ == Piece::None) {
    receivePiece_ = Piece::Header;
    receiveBuffSize_ = kHeaderSize;
    receiveOffset_ = 0;
  }
  std::uint8_t* buffer = receivePiece_ == Piece::Header ? receiveHead_.data() : payload_.get();

  const ssize_t received =
      ::recv(fd(), buffer + receiveOffset_, receiveBuffSize_ - receiveOffset_, 0);
  if (received < 0) {
    const int error = errno;
    platform::syslogf(LOG_ERR, "GpbConnection:: Recv failed [%d]", error);
    if (error != EAGAIN) closeAndDropQueue();
    return;
  }
  if (received == 0) {
    platform::syslogLine(LOG_INFO, "GpbConnection: Connection closed from remote side");
    closeAndDropQueue();
    return;
  }
  receiveOffset_ += static_cast<std::size_t>(received);
  if (receiveOffset_ < receiveBuffSize_) return;

  if (receivePiece_ == Piece::Header) {
    completeHeader();
  } else {
    completePayload();
  }
}

void GpbConnection::completeHeader() {
  if (!ServiceFrame::hasMagic(receiveHead_.data())) {
    platform::syslogLine(LOG_ERR, "GpbConnection: Magic doesn't match");
    receivePiece_ = Piece::None;
    close();
    return;
  }
  const std::uint32_t length = ServiceFrame::payloadLength(receiveHead_.data());
  // An untrusted peer's bound is small: it must not make the daemon hold a large
  // buffer on its word alone.
  if (length > limits().maxPayload) {
    platform::syslogf(LOG_ERR, "GpbConnection: Received message too large:%u bytes", length);
    receivePiece_ = Piece::None;
    close();
    return;
  }
  if (length == 0) {
    // Nothing more to receive: hand the empty payload on at once rather than
    // waiting for bytes that will never come.
    receivePiece_ = Piece::None;
    static constexpr std::uint8_t kEmpty = 0;
    processMsg(&kEmpty, 0);
    return;
  }
  payload_.reset(new (std::nothrow) std::uint8_t[length]);
  if (!payload_) platform::fatal("GpbConnection: Out of memory for receive");
  receivePiece_ = Piece::Body;
  receiveBuffSize_ = length;
  receiveOffset_ = 0;
}

void GpbConnection::completePayload() {
  auto payload = std::move(payload_);
  receivePiece_ = Piece::None;
  processMsg(payload.get(), receiveBuffSize_);
}

void GpbConnection::write() {
  const std::string* message = nullptr;
  {
    std::lock_guard lock(sendMutex_);
    if (sendData_.empty()) return;
    message = &sendData_.front();
  }

  if (!sending_) {
    if (message->size() > kMaxPayload) {
      platform::syslogf(LOG_ERR, "GpbConnection: Sent message too large:%u bytes",
                        static_cast<unsigned>(message->size()));
      std::lock_guard lock(sendMutex_);
      queuedBytes_ -= sendData_.front().size();
      sendData_.pop_front();
      return;
    }
    sendHead_ = ServiceFrame::header(static_cast<std::uint32_t>(message->size()));
    sending_ = true;
    sendOffset_ = 0;
  }

  const std::size_t total = kHeaderSize + message->size();
  iovec pieces[2];
  int count = 0;
  if (sendOffset_ < kHeaderSize) {
    pieces[count++] = {sendHead_.data() + sendOffset_, kHeaderSize - sendOffset_};
  }
  const std::size_t bodyOffset = sendOffset_ > kHeaderSize ? sendOffset_ - kHeaderSize : 0;
  if (bodyOffset < message->size()) {
    pieces[count++] = {const_cast<char*>(message->data()) + bodyOffset,
                       message->size() - bodyOffset};
  }
  msghdr header{};
  header.msg_iov = pieces;
  header.msg_iovlen = static_cast<std::size_t>(count);
  const ssize_t sent = ::sendmsg(fd(), &header, MSG_NOSIGNAL);
  if (sent < 0) {
    const int error = errno;
    platform::syslogf(LOG_ERR, "GpbConnection: Send failed [%d]", error);
    if (error != EAGAIN) closeAndDropQueue();
    return;
  }
  if (sent == 0) {
    platform::syslogLine(LOG_INFO, "GpbConnection: Connection closed from remote side");
    closeAndDropQueue();
    return;
  }
  sendOffset_ += static_cast<std::size_t>(sent);
  if (sendOffset_ < total) return;
  sending_ = false;
  std::lock_guard lock(sendMutex_);
  queuedBytes_ -= sendData_.front().size();
  sendData_.pop_front();
}

}  // namespace warrend
