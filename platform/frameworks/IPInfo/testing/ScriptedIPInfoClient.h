/*
 * A test double for IPInfoClient that answers nothing by itself. Each request's completion waits
 * in a first-in, first-out queue of its kind until the test passes an answer to answerMyIPInfo or
 * answerIPInfo, and the completion then runs on that test thread. One mutex guards both queues and
 * the record of asked address lists, so requests may come from any thread.
 */
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/frameworks/IPInfo/IPInfoClient.h"

namespace platform::ipinfo::testing {

// Keeps every request until the test answers it, on the answering thread; records the
// addresses each retrieveIPInfo asked about.
class ScriptedIPInfoClient final : public IPInfoClient {
 public:
  void retrieveMyIPInfo(InfoCompletion completion) override {
    std::lock_guard lock(mutex_);
    myIPInfo_.push_back(std::move(completion));
  }
  void retrieveIPInfo(const std::vector<std::string>& forMyIpAnd,
                      InfosCompletion completion) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(forMyIpAnd);
    ipInfo_.push_back(std::move(completion));
  }

  std::size_t pendingMyIPInfo() const {
    std::lock_guard lock(mutex_);
    return myIPInfo_.size();
  }
  std::size_t pendingIPInfo() const {
    std::lock_guard lock(mutex_);
    return ipInfo_.size();
  }
  std::vector<std::vector<std::string>> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // Answers the oldest waiting request of its kind; false when none waits.
  bool answerMyIPInfo(Result<IPAddressInfo> answer) {
    return answer_(myIPInfo_, std::move(answer));
  }
  bool answerIPInfo(Result<MyIpAndInfos> answer) { return answer_(ipInfo_, std::move(answer)); }

 private:
  template <typename Completion, typename Answer>
  bool answer_(std::deque<Completion>& waiting, Answer answer) {
    Completion completion;
    {
      std::lock_guard lock(mutex_);
      if (waiting.empty()) return false;
      completion = std::move(waiting.front());
      waiting.pop_front();
    }
    // The completion is taken out under the lock but called only after the lock is released. A
    // completion that makes a new request can then lock the mutex again instead of deadlocking.
    completion(std::move(answer));
    return true;
  }

  mutable std::mutex mutex_;
  std::deque<InfoCompletion> myIPInfo_;
  std::deque<InfosCompletion> ipInfo_;
  std::vector<std::vector<std::string>> asked_;
};

}  // namespace platform::ipinfo::testing
