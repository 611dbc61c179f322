#pragma once

#include <deque>
#include <mutex>
#include <utility>

#include "platform/frameworks/SessionDirector/SessionDirectorClient.h"

namespace platform::sessiondirector::testing {

// Keeps every request until the test answers it, on the answering thread.
class ScriptedSessionDirectorClient final : public SessionDirectorClient {
 public:
  void sessionDetails(Completion completion) override {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(completion));
    ++requests_;
  }

  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }
  std::size_t requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Answers the oldest waiting request; false when none waits.
  bool answer(Result<SessionDetails> answer) {
    Completion completion;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) return false;
      completion = std::move(waiting_.front());
      waiting_.pop_front();
    }
    completion(std::move(answer));
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Completion> waiting_;
  std::size_t requests_ = 0;
};

}  // namespace platform::sessiondirector::testing
