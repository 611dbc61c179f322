#include "warrend/GpbConnection.h"

#include <cerrno>
#include <new>
#include <span>
#include <string_view>

#include "platform/runtime/Fatal.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/SysLog.h"
#include "warrend/ConnectionLoop.h"
#include "warrend/PeerTrust.h"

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
  if (!receiver_) receiver_.emplace(limits().maxPayload);
  // Never more than the rest of the header or payload under way: one piece per call.
  const std::span<char> space = receiver_->receiveSpace();
  const auto received = platform::readSome(fd(), space.data(), space.size());
  if (!received) {
    const int error = static_cast<int>(received.error().code);
    platform::syslogf(LOG_ERR, "GpbConnection:: Recv failed [%d]", error);
    if (error != EAGAIN) closeAndDropQueue();
    return;
  }
  if (received.value() == 0) {
    platform::syslogLine(LOG_INFO, "GpbConnection: Connection closed from remote side");
    closeAndDropQueue();
    return;
  }
  common::FrameDecoder::Status status;
  try {
    // A payload's buffer is made here, at the size its accepted header announced.
    status = receiver_->commit(received.value());
  } catch (const std::bad_alloc&) {
    platform::fatal("GpbConnection: Out of memory for receive");
  }
  handleReceived(status);
}

void GpbConnection::handleReceived(common::FrameDecoder::Status status) {
  using Status = common::FrameDecoder::Status;
  switch (status) {
    case Status::needMore:
      return;
    case Status::badMagic:
      platform::syslogLine(LOG_ERR, "GpbConnection: Magic doesn't match");
      close();
      return;
    case Status::tooLarge:
      // An untrusted peer's bound is small: it must not make the daemon hold a large
      // buffer on its word alone.
      platform::syslogf(LOG_ERR, "GpbConnection: Received message too large:%u bytes",
                        receiver_->announcedLength());
      close();
      return;
    case Status::payloadReady: {
      // An empty payload is handed on as soon as its header is complete.
      const std::string payload = receiver_->takePayload();
      processMsg(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
      return;
    }
  }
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
  const std::string_view header(reinterpret_cast<const char*>(sendHead_.data()), kHeaderSize);
  std::string_view pieces[2];
  std::size_t count = 0;
  if (sendOffset_ < kHeaderSize) pieces[count++] = header.substr(sendOffset_);
  const std::size_t bodyOffset = sendOffset_ > kHeaderSize ? sendOffset_ - kHeaderSize : 0;
  if (bodyOffset < message->size()) pieces[count++] = std::string_view(*message).substr(bodyOffset);
  const auto sent = platform::sendSome(fd(), std::span<const std::string_view>(pieces, count));
  if (!sent) {
    const int error = static_cast<int>(sent.error().code);
    platform::syslogf(LOG_ERR, "GpbConnection: Send failed [%d]", error);
    if (error != EAGAIN) closeAndDropQueue();
    return;
  }
  if (sent.value() == 0) {
    platform::syslogLine(LOG_INFO, "GpbConnection: Connection closed from remote side");
    closeAndDropQueue();
    return;
  }
  sendOffset_ += sent.value();
  if (sendOffset_ < total) return;
  sending_ = false;
  std::lock_guard lock(sendMutex_);
  queuedBytes_ -= sendData_.front().size();
  sendData_.pop_front();
}

}  // namespace warrend
