#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/testing/WaitUntil.h"

namespace platform::testing {

// What happened, in order, recorded from whichever thread.
class EventLog {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Those after the first `count`.
  std::vector<std::string> after(std::size_t count) const {
    const auto events = all();
    return {events.begin() + static_cast<std::ptrdiff_t>(std::min(count, events.size())),
            events.end()};
  }
  // Waits until at least `count` were recorded; false when they did not come.
  bool waitForCount(std::size_t count) const {
    return waitUntil([&] { return all().size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace platform::testing
