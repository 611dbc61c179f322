/*
 * Records the calls a fake receives, and runs a fake's answers either on a dispatch queue or
 * inline. Every read and write of the call list takes `mutex_`, so fakes can record from any
 * thread. Readers get copies, so a test can inspect calls while more arrive.
 */
#include "quillet/testing/CallRecorder.h"

#include <algorithm>
#include <utility>

namespace quillet::testing {

void CallRecorder::record(std::string name, platform::PropertyValue::Array arguments) {
  std::lock_guard lock(mutex_);
  calls_.push_back({std::move(name), std::move(arguments)});
}

// Returns a snapshot; calls recorded later do not appear in it.
std::vector<RecordedCall> CallRecorder::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Keeps the recorded order. Matching is on the exact name, so overloads recorded under different
// names stay apart.
std::vector<RecordedCall> CallRecorder::calls(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedCall> result;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(result),
               [&](const RecordedCall& call) { return call.name == name; });
  return result;
}

std::size_t CallRecorder::count(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      calls_.begin(), calls_.end(), [&](const RecordedCall& call) { return call.name == name; }));
}

std::vector<std::string> CallRecorder::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  result.reserve(calls_.size());
  for (const RecordedCall& call : calls_) result.push_back(call.name);
  return result;
}

void CallRecorder::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// An empty function is dropped. With a queue, the answer runs later on that queue, so the caller
// returns first; without one, it runs before this returns.
void CallRecorder::answer(std::function<void()> answer) const {
  if (!answer) return;
  if (queue_) {
    queue_->async(std::move(answer));
  } else {
    answer();
  }
}

}  // namespace quillet::testing
