#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/PropertyValue.h"

namespace quillet::testing {

// One call a fake received: the operation's name and its plain arguments in order.
struct RecordedCall {
  std::string name;
  platform::PropertyValue::Array arguments{};

  bool operator==(const RecordedCall&) const = default;
};

// The calls a fake received, from any thread, and where it answers them: on `queue`
// when one is given, else at once on the calling thread.
class CallRecorder {
 public:
  explicit CallRecorder(std::shared_ptr<platform::DispatchQueue> queue = nullptr)
      : queue_(std::move(queue)) {}
  CallRecorder(const CallRecorder&) = delete;
  CallRecorder& operator=(const CallRecorder&) = delete;

  void record(std::string name, platform::PropertyValue::Array arguments = {});

  std::vector<RecordedCall> calls() const;
  // The calls of one operation, in order.
  std::vector<RecordedCall> calls(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  // The names of all calls, in order.
  std::vector<std::string> names() const;
  void clearCalls();

  // Runs `answer` where the fake's answers go.
  void answer(std::function<void()> answer) const;

 private:
  const std::shared_ptr<platform::DispatchQueue> queue_;
  mutable std::mutex mutex_;
  std::vector<RecordedCall> calls_;
};

}  // namespace quillet::testing
