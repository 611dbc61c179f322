#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/runtime/Error.h"

namespace warrend {

class ConnectionLoop;

// One participant of the daemon's connection loop: a descriptor with a readiness
// contract. The loop polls it for reading while wantRead() says so (always, unless the
// participant pauses) and for writing while wantWrite() says so, and calls
// read()/write() on the loop's queue when it is ready. A participant that is to end
// sets wantClose (close()); the loop then closes the descriptor and drops the
// participant in its next pass.
//
// Participants are owned by the loop's list once resumed; the loop must outlive
// every participant that refers to it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Switches a descriptor to non-blocking mode; logs and returns a POSIX-domain
  // error on failure.
  static platform::OptionalError enableNonBlockingMode(int fd);

  int fd() const { return fd_.load(); }
  bool wantClose() const { return wantClose_.load(); }
  // Whether the participant wants the read-readiness of its descriptor; one that
  // pauses answers false and wakes the loop when it wants it again.
  virtual bool wantRead() const { return true; }
  virtual bool wantWrite() const { return false; }

  // Enters the participant into the loop; it is polled from the next pass on.
  void resume();
  // Asks the loop to close and drop the participant. Callable from any thread.
  virtual void close();

  // Called by the loop, on its queue, when the descriptor is ready.
  virtual void read() = 0;
  virtual void write() = 0;

  // "<Class: 0x…, fd: N, wantClose: 0|1>"
  std::string description() const;

 protected:
  // `fd` must be >= 0; creators check that and create nothing for a negative one.
  Connection(ConnectionLoop& loop, int fd);
  ConnectionLoop& loop() const { return loop_; }

 private:
  friend class ConnectionLoop;
  void closeDescriptor();

  ConnectionLoop& loop_;
  std::atomic<int> fd_;
  std::atomic<bool> wantClose_{false};
};

}  // namespace warrend
