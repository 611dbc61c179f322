#pragma once

#include <functional>
#include <string>

#include "platform/runtime/Error.h"

namespace platform::xpc {

// What carries a connection's message payloads to its peer and back: a local socket
// between processes, or a loopback inside one process. Messages arrive whole and in
// the order they were sent.
class Channel {
 public:
  // Called from the channel's own thread (a socket's) or the sender's (a loopback), so
  // each only hands the news on (to a queue) and never calls back into the channel.
  struct Sink {
    std::function<void(std::string payload)> received;
    // The peer went away, or the stream broke (the error, when there is one). Called
    // at most once, and nothing is received after it.
    std::function<void(const OptionalError& error)> ended;
  };

  virtual ~Channel() = default;

  // Starts delivering to `sink`; called once. Nothing is read from the peer before.
  virtual void start(Sink sink) = 0;
  // The receiver is done with one payload the sink was given, from any thread. A
  // channel that stopped reading because too many were not done yet reads on.
  virtual void payloadHandled() = 0;
  // Queues one payload for the peer, from any thread, also before start(). The caller
  // keeps payloads within the connection's size limit.
  virtual void send(std::string payload) = 0;
  // Ends the channel; the peer learns of it after the payloads queued before. No sink
  // call starts after it returns. Not called from a sink call.
  virtual void close() = 0;
};

}  // namespace platform::xpc
