/*
 * Polls a condition against a steady-clock deadline, sleeping one millisecond between checks.
 */
#include "platform/runtime/testing/WaitUntil.h"

#include <thread>

namespace platform::testing {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The condition is checked before the deadline, so it runs at least once even with a zero
    // limit, and once more after the last sleep.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace platform::testing
