#include "platform/frameworks/URLSessionNetworking/TransferEngine.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/DispatchQueue.h"

namespace platform::urlsession {
namespace {

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

}  // namespace

struct TransferEngine::State {
  struct Entry {
    std::unique_ptr<CurlTransfer> transfer;
    std::chrono::milliseconds timeLimit;
    Clock::TimePoint deadline;
    Clock::TimerId timer;
    Completion completion;
    // On the multi handle.
    bool running = false;
    bool cancelled = false;
  };
  // A transfer taken out of the state, to be ended outside the lock.
  struct Ending {
    std::unique_ptr<CurlTransfer> transfer;
    Clock::TimerId timer;
    Completion completion;
    Result<HttpResponse> result;
  };

  State(RequestScheduler::Limits limits, std::shared_ptr<Clock> clock,
        std::chrono::milliseconds longestPoll)
      : clock(std::move(clock)),
        longestPoll(longestPoll),
        multi(curl_multi_init()),
        scheduler(limits) {}

  // Safe from any thread while the state lives.
  void wake() const { curl_multi_wakeup(multi.get()); }

  // Takes `entry` out, its slot freed; called under the lock.
  Ending take(std::map<Id, Entry>::iterator entry, Result<HttpResponse> result) {
    scheduler.remove(entry->first);
    Ending ending{std::move(entry->second.transfer), entry->second.timer,
                  std::move(entry->second.completion), std::move(result)};
    entries.erase(entry);
    return ending;
  }

  const std::shared_ptr<Clock> clock;
  // News (a new transfer, a cancel, a time limit reached, a slot freed) wakes the thread
  // at once; this is only how long it sleeps without any.
  const std::chrono::milliseconds longestPoll;
  // Used by the thread that runs the loop, one at a time: a thread gives it up before it
  // says it ends (running), and the next one starts only after that.
  const std::unique_ptr<CURLM, MultiDeleter> multi;

  std::mutex mutex;
  // Guarded by `mutex`. Entries are added by start() and removed only by the loop, so the
  // loop may use a transfer outside the lock.
  RequestScheduler scheduler;
  std::map<Id, Entry> entries;
  Id lastId = 0;
  // Whether a thread runs the loop: set by start(), cleared by the loop once no entry is
  // left.
  bool running = false;
  bool stopping = false;
};

TransferEngine::TransferEngine(RequestScheduler::Limits limits, std::shared_ptr<Clock> clock,
                               std::chrono::milliseconds longestPoll)
    : state_(std::make_shared<State>(limits, std::move(clock), longestPoll)) {}

TransferEngine::~TransferEngine() {
  OwnedThread thread;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    thread = std::move(thread_);
  }
  state_->wake();
  thread.join();
}

Error TransferEngine::timedOutError(std::chrono::milliseconds timeLimit) {
  return Error{NetworkFetching::kNetworkingErrorDomain, CURLE_OPERATION_TIMEDOUT,
               "Operation timed out after " + std::to_string(timeLimit.count()) + " milliseconds"};
}

Error TransferEngine::cancelledError() {
  return Error{NetworkFetching::kUrlErrorDomain, NetworkFetching::kCancelled, "cancelled"};
}

TransferEngine::Id TransferEngine::start(std::unique_ptr<CurlTransfer> transfer,
                                         std::chrono::milliseconds timeLimit,
                                         Completion completion) {
  const auto deadline = state_->clock->now() + timeLimit;
  const auto timer = state_->clock->schedule(deadline, [weak = std::weak_ptr<State>(state_)] {
    if (const auto state = weak.lock()) state->wake();
  });
  Id id = 0;
  {
    std::lock_guard lock(state_->mutex);
    id = ++state_->lastId;
    curl_easy_setopt(transfer->handle(), CURLOPT_PRIVATE, reinterpret_cast<void*>(id));
    state_->scheduler.add(id, transfer->host());
    state_->entries.emplace(id, State::Entry{.transfer = std::move(transfer),
                                             .timeLimit = timeLimit,
                                             .deadline = deadline,
                                             .timer = timer,
                                             .completion = std::move(completion)});
    if (!state_->running) {
      state_->running = true;
      // The thread before may still be running its last completions. The new one joins
      // it once it ends itself, so no caller ever waits for a completion.
      auto previous = std::make_shared<OwnedThread>(std::move(thread_));
      thread_ = OwnedThread([state = state_, previous](const OwnedThread::Owner&) {
        run(state);
        previous->join();
      });
    }
  }
  state_->wake();
  return id;
}

void TransferEngine::cancel(Id id) {
  {
    std::lock_guard lock(state_->mutex);
    const auto entry = state_->entries.find(id);
    if (entry == state_->entries.end()) return;
    entry->second.cancelled = true;
  }
  state_->wake();
}

void TransferEngine::run(const std::shared_ptr<State>& shared) {
  State& state = *shared;
  CURLM* const multi = state.multi.get();
  // A completion hands its result over to a caller's queue and lets go of it here; were
  // that the queue's last reference, waiting there for the queue's blocks would hold up
  // every transfer, or wait for ever on a block that ends the engine.
  const DispatchQueue::EndWithoutWaitingScope noWaitForCallersQueues;
  const auto end = [&state](State::Ending& ending) {
    state.clock->cancel(ending.timer);
    ending.transfer.reset();
    // Dropped here, as it returns: nothing of the caller's stays with the thread.
    const Completion completion = std::move(ending.completion);
    completion(std::move(ending.result));
  };
  for (;;) {
    // Cancelled, out of time, or all of them once the engine goes.
    std::vector<State::Ending> endings;
    std::vector<CURL*> leaving;
    {
      std::lock_guard lock(state.mutex);
      const auto now = state.clock->now();
      for (auto entry = state.entries.begin(); entry != state.entries.end();) {
        auto& [id, request] = *entry;
        std::optional<Error> error;
        if (state.stopping || request.cancelled) {
          error = cancelledError();
        } else if (now >= request.deadline) {
          error = timedOutError(request.timeLimit);
        }
        if (!error) {
          ++entry;
          continue;
        }
        if (request.running) leaving.push_back(request.transfer->handle());
        const auto next = std::next(entry);
        endings.push_back(state.take(entry, std::move(*error)));
        entry = next;
      }
    }
    for (CURL* handle : leaving) curl_multi_remove_handle(multi, handle);

    std::vector<CURL*> starting;
    bool idle = false;
    {
      std::lock_guard lock(state.mutex);
      for (const Id id : state.scheduler.takeStartable()) {
        auto& request = state.entries.at(id);
        request.running = true;
        starting.push_back(request.transfer->handle());
      }
      idle = state.entries.empty();
      // From here on another thread may take the multi handle: this one no longer uses it.
      if (idle) state.running = false;
    }
    for (CURL* handle : starting) curl_multi_add_handle(multi, handle);
    for (auto& ending : endings) end(ending);
    if (idle) return;

    int active = 0;
    curl_multi_perform(multi, &active);
    int queued = 0;
    // A slot freed here with a request waiting for it.
    bool startNext = false;
    while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* const handle = message->easy_handle;
      const CURLcode code = message->data.result;
      void* privateId = nullptr;
      curl_easy_getinfo(handle, CURLINFO_PRIVATE, &privateId);
      const Id id = reinterpret_cast<Id>(privateId);
      curl_multi_remove_handle(multi, handle);
      std::optional<State::Ending> ending;
      {
        std::lock_guard lock(state.mutex);
        const auto entry = state.entries.find(id);
        if (entry == state.entries.end()) continue;
        ending = state.take(entry, entry->second.transfer->result(code));
        startNext = startNext || state.scheduler.waiting() > 0;
      }
      end(*ending);
    }
    // The waiting request starts now: with nothing else on the multi handle, the poll below
    // would sleep its whole length before the next look.
    if (startNext) continue;

    long pollMs = -1;
    curl_multi_timeout(multi, &pollMs);
    const long longestPollMs = static_cast<long>(state.longestPoll.count());
    if (pollMs < 0 || pollMs > longestPollMs) pollMs = longestPollMs;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(pollMs), nullptr);
  }
}

}  // namespace platform::urlsession
