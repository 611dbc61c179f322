#pragma once

#include <poll.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/WakeupPipe.h"

namespace warrend {

class Connection;

// The daemon's single-threaded loop: every participant's reads and writes, and so
// every request handler, run on the serial queue "service.connection".
//
// The list of participants is an immutable snapshot that is replaced, never changed
// in place, under a recursive lock; the lock is held while a pass prepares its poll
// set and while it calls participants, so a participant's read() may resume new
// participants (the listener does). Any thread wakes the loop through the control
// pipe; work handed to the loop from elsewhere must end with wakeup().
//
// The poll set is kept from pass to pass and laid out afresh only when the list was
// replaced; otherwise a pass only refreshes the events each participant wants, so a
// request served on a settled list costs the loop no allocation.
class ConnectionLoop {
 public:
  using List = std::vector<std::shared_ptr<Connection>>;

  // Creates the control pipe; ends the process when there is none. `clock` times the
  // wait of interrupt().
  explicit ConnectionLoop(std::shared_ptr<platform::Clock> clock = platform::Clock::system());
  // Stops a running loop and drops every participant.
  ~ConnectionLoop();
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Starts the loop on its queue and returns at once.
  void run();
  // Wakes the loop from poll(). Callable from any thread.
  void wakeup();
  // Ends a running loop after its current pass, waiting up to 3 s for it. The
  // participants stay in the list. A loop that takes longer ends later on its own; the
  // destructor then waits for it.
  void interrupt();

  // One pass: poll every participant, drain the control pipe, call read()/write()
  // for the ready ones, close and drop the ones that are closing. run() repeats it;
  // tests call it directly. Returns false once the loop was interrupted.
  bool runPass();

  // True while the calling thread is running a pass of this loop.
  bool isInPassOnThisThread() const { return passThread_.load() == std::this_thread::get_id(); }

  // The current list (a snapshot).
  List allConnections() const;
  // The read end of the control pipe that the loop drains.
  int controlPipeReadFd() const { return control_.readFd(); }

 private:
  friend class Connection;
  void add(std::shared_ptr<Connection> participant);
  // Empties the control pipe; true when interrupt() asked the loop to end.
  bool drainControlPipe();
  [[noreturn]] void failPoll(int error, const List& passList);
  // Makes pollSet_ ask what each participant of `passList` wants now. Loop thread, under
  // listMutex_.
  void preparePollSet(const std::shared_ptr<const List>& passList);
  // Refreshes the wanted events in the kept poll set; false when a participant's
  // descriptor no longer matches its entry.
  bool refreshWantedEvents(const List& passList);

  const std::shared_ptr<platform::Clock> clock_;
  const platform::WakeupPipe control_;
  // Set by interrupt() before it wakes the loop; taken by the pass that drains the pipe.
  std::atomic<bool> interruptRequested_{false};
  mutable std::recursive_mutex listMutex_;
  std::shared_ptr<const List> list_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::atomic<std::thread::id> passThread_{};

  // Loop thread only. The list the poll set was laid out for: held weakly, so the
  // participants still go when the list does, while the list's control block, kept
  // alive, can never be mistaken for a later list made at the same address.
  std::weak_ptr<const List> polledList_;
  // The control pipe first, then one entry per participant with a descriptor.
  std::vector<pollfd> pollSet_;
  // Index into pollSet_ of each participant of the polled list, or 0 when not polled.
  std::vector<std::size_t> slots_;
  std::vector<const Connection*> dropped_;
};

}  // namespace warrend
