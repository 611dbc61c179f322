#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

template <typename Function>
class ScriptedCompletion;

// How a fake answers one kind of completion. By default it keeps every completion
// until the test answers it (completeNext, completeAll); after answerWith it answers
// each later call at once with the scripted values. Answers go where the fake's
// recorder delivers them.
template <typename... Args>
class ScriptedCompletion<std::function<void(Args...)>> {
 public:
  using Function = std::function<void(Args...)>;
  using Values = std::tuple<std::decay_t<Args>...>;

  explicit ScriptedCompletion(const CallRecorder& recorder) : recorder_(recorder) {}
  ScriptedCompletion(const ScriptedCompletion&) = delete;
  ScriptedCompletion& operator=(const ScriptedCompletion&) = delete;

  // Later calls are answered at once with `values`.
  void answerWith(std::decay_t<Args>... values) {
    std::lock_guard lock(mutex_);
    answer_ = Values(std::move(values)...);
  }
  // Later calls are kept for the test to answer.
  void hold() {
    std::lock_guard lock(mutex_);
    answer_.reset();
  }

  // Answers the oldest kept completion; false when none is kept.
  bool completeNext(std::decay_t<Args>... values) {
    return completeOne(false, Values(std::move(values)...));
  }
  // Answers the newest kept completion, for answers that overtake earlier ones; false
  // when none is kept.
  bool completeLatest(std::decay_t<Args>... values) {
    return completeOne(true, Values(std::move(values)...));
  }
  // Answers every kept completion with the same values; returns how many.
  std::size_t completeAll(std::decay_t<Args>... values) {
    std::deque<Function> completions;
    {
      std::lock_guard lock(mutex_);
      completions.swap(pending_);
    }
    const Values answer(std::move(values)...);
    for (Function& completion : completions) deliver(std::move(completion), answer);
    return completions.size();
  }
  std::size_t pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

  // For the fake: answers or keeps one call's completion. An empty one is dropped.
  void handle(Function completion) {
    if (!completion) return;
    std::optional<Values> answer;
    {
      std::lock_guard lock(mutex_);
      if (!answer_) {
        pending_.push_back(std::move(completion));
        return;
      }
      answer = answer_;
    }
    deliver(std::move(completion), std::move(*answer));
  }

 private:
  bool completeOne(bool newest, Values values) {
    Function completion;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return false;
      if (newest) {
        completion = std::move(pending_.back());
        pending_.pop_back();
      } else {
        completion = std::move(pending_.front());
        pending_.pop_front();
      }
    }
    deliver(std::move(completion), std::move(values));
    return true;
  }
  void deliver(Function completion, Values values) const {
    recorder_.answer([completion = std::move(completion), values = std::move(values)] {
      std::apply(completion, values);
    });
  }

  const CallRecorder& recorder_;
  mutable std::mutex mutex_;
  std::optional<Values> answer_;
  std::deque<Function> pending_;
};

}  // namespace quillet::testing
