#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace warrend {

// Runs the daemon's log exports off the connection loop, at most kMaxRunning at once;
// the others wait their turn in arrival order. Each export holds a thread and the log
// tool's process while it runs, so without a bound every request would start both.
// Each user has at most one export waiting: a user who asks again before the waiting
// one has started is refused, so one user's flood cannot push everyone else's export
// far back.
//
// Exports run on serial queues labelled "HLM_REQ_GET_LOG", one per running export,
// each made when a turn starts and gone once no export waits. A queue's block holds
// this object, so it lives until the last export has run.
class LogExportQueue : public std::enable_shared_from_this<LogExportQueue> {
 public:
  using Task = std::function<void()>;

  static constexpr std::size_t kMaxRunning = 2;
  static constexpr const char* kQueueLabel = "HLM_REQ_GET_LOG";

  static std::shared_ptr<LogExportQueue> create(std::size_t maxRunning = kMaxRunning);
  // The daemon's exports, all connections together.
  static const std::shared_ptr<LogExportQueue>& shared();

  LogExportQueue(const LogExportQueue&) = delete;
  LogExportQueue& operator=(const LogExportQueue&) = delete;

  // Runs `task` for user `owner` at once when a turn is free, else once one is. False,
  // and `task` dropped, when an export of `owner` is already waiting. Any thread.
  bool submit(uid_t owner, Task task);
  // Exports submitted and not yet started.
  std::size_t waitingCount() const;

 private:
  struct Waiting {
    uid_t owner;
    Task task;
  };

  explicit LogExportQueue(std::size_t maxRunning);
  // Runs `first`, then waiting exports one after another on the calling queue until
  // none is left.
  void run(Task first);

  const std::size_t maxRunning_;
  mutable std::mutex mutex_;
  // Only while every turn is taken: a free turn takes its export directly.
  std::deque<Waiting> waiting_;
  std::size_t running_ = 0;  // queues taking turns
};

}  // namespace warrend
