#pragma once

#include <chrono>
#include <functional>

namespace platform::testing {

// Polls `condition` every millisecond of real time until it holds (true) or `limit`
// has passed (false). Only for what another thread or process does on its own
// schedule; never in place of a virtual clock.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace platform::testing
