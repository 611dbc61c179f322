#pragma once

#include <functional>
#include <memory>

#include "platform/runtime/Errno.h"
#include "platform/runtime/OwnedThread.h"
#include "platform/runtime/Result.h"
#include "platform/runtime/WakeupPipe.h"

namespace platform::netconfig {

// Tells when the machine gains or loses its IPv4 default route. It listens to the
// kernel's route and address announcements (rtnetlink) and, after each burst of them,
// reads the routing table again, so a lost announcement only delays the news.
class DefaultRouteWatcher {
 public:
  // Runs on the watcher's own thread, only when the answer changed, so it should only
  // hand the news on (to a queue).
  using Handler = std::function<void(bool hasDefaultRoute)>;

  // Reads the routing table once.
  static Result<bool> hasDefaultRoute();

  // Subscribes, reads the table and starts watching; `initial` is the first answer.
  static Result<std::unique_ptr<DefaultRouteWatcher>> create(Handler handler);
  // Stops the thread; no handler call starts after it returns. From the handler (which
  // dropped the watcher) it does not wait: the thread ends after that call.
  ~DefaultRouteWatcher();
  DefaultRouteWatcher(const DefaultRouteWatcher&) = delete;
  DefaultRouteWatcher& operator=(const DefaultRouteWatcher&) = delete;

  // The answer of the latest reading.
  bool initial() const { return initial_; }

 private:
  DefaultRouteWatcher(UniqueFd announcements, WakeupPipe stop, bool initial, Handler handler);
  void run(const OwnedThread::Owner& owner, const Handler& handler);

  const UniqueFd announcements_;
  // Woken only to stop the thread.
  const WakeupPipe stop_;
  const bool initial_;
  OwnedThread thread_;
};

}  // namespace platform::netconfig
