#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/serviceframe/FrameDecoder.h"
#include "common/serviceframe/ServiceFrame.h"
#include "warrend/Connection.h"
#include "warrend/PeerCredentials.h"

namespace warrend {

class PeerTrust;

// A client of the service socket, framed (common::ServiceFrame): every message in
// both directions is the magic, a big-endian 32-bit payload length and the payload
// (one serialized envelope) of at most kMaxPayload bytes.
//
// Each read()/write() makes at most one recv()/send(), so a slow client never blocks
// the loop. A read completes at most one piece (header or payload); a write sends
// from one message, its header and bytes gathered without a copy. The piece
// state belongs to the loop thread; the send queue is shared with any thread that
// calls send() and is guarded by the connection's own lock.
//
// What a peer can make the daemon hold is bounded (Limits): the payload it may
// announce, and the replies waiting for it to read. Either bound passed closes the
// connection.
class GpbConnection : public Connection {
 public:
  static constexpr std::uint32_t kMaxPayload = common::ServiceFrame::kMaxPayload;
  static constexpr std::uint32_t kUnknownId = 0xFFFFFFFF;

  struct Limits {
    std::uint32_t maxPayload;    // largest payload the peer may announce
    std::size_t maxQueuedBytes;  // most reply bytes waiting for the peer at once
  };
  // A trusted peer may send and be sent full frames; the queue holds a largest reply
  // while another one leaves.
  static constexpr Limits kTrustedLimits{kMaxPayload, 2 * std::size_t{kMaxPayload}};
  // An untrusted peer may only ping (a 13-byte request, a reply of a few dozen bytes),
  // so it never makes the daemon hold a large buffer for it.
  static constexpr Limits kUntrustedLimits{64 * 1024, 64 * 1024};

  ~GpbConnection() override;

  void read() override;
  void write() override;
  bool wantWrite() const override;

  // Queues one serialized message for the peer and wakes the loop. Any thread. A
  // message above kMaxPayload is logged and dropped; one that would take the queue
  // past the limit closes the connection instead; a closing connection queues nothing.
  void send(std::string message);

  // The peer's credentials, read once when the connection was created
  // (kUnknownId, and pid 0, when they could not be read).
  std::uint32_t uid() const { return peer_.uid; }
  std::uint32_t gid() const { return peer_.gid; }
  pid_t pid() const { return peer_.pid; }
  // The peer process's executable, resolved when the connection was created (empty
  // when unknown). Read at once so a peer cannot swap programs behind its socket.
  const std::string& executablePath() const { return peer_.executablePath; }
  const PeerCredentials& peerCredentials() const { return peer_; }

  // Whether the peer may make requests beyond ping, decided once from the credentials
  // read at accept. An untrusted peer gets only what ping needs.
  bool isTrusted() const { return trusted_; }

 protected:
  // `trust` decides isTrusted() from the peer's credentials; it need not outlive the
  // call.
  GpbConnection(ConnectionLoop& loop, int fd, const PeerTrust& trust);

  // Receives each complete payload on the loop thread; `data` is valid only during
  // the call.
  virtual void processMsg(const std::uint8_t* data, std::size_t length) = 0;

  // The bounds for this peer: kTrustedLimits or kUntrustedLimits by isTrusted().
  virtual Limits limits() const;

 private:
  void readPeerCredentials(const PeerTrust& trust);
  void closeAndDropQueue();
  // Acts on what the decoder made of the bytes just received.
  void handleReceived(common::FrameDecoder::Status status);

  // Receiving side (loop thread only). Made at the first read, with the payload bound
  // of limits(), which a constructor cannot ask yet.
  std::optional<common::FrameDecoder> receiver_;

  // Sending side: the queue under sendMutex_, the piece state on the loop thread.
  // Only the loop thread removes messages, so the head stays put while it is sent.
  mutable std::mutex sendMutex_;
  std::deque<std::string> sendData_;
  std::size_t queuedBytes_ = 0;  // the messages' sizes, the head's included
  // The head message leaves as header and bytes together, gathered into one send, so
  // the peer is woken once per reply; sendOffset_ counts over both.
  common::ServiceFrame::Header sendHead_{};
  bool sending_ = false;
  std::size_t sendOffset_ = 0;

  PeerCredentials peer_;
  bool trusted_ = false;
};

}  // namespace warrend
