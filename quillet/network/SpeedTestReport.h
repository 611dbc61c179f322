#pragma once

#include <functional>

#include "quillet/contracts/SpeedTest.h"

namespace quillet::network {

// Where a ping or download test hands each of its results.
using SpeedTestReport = std::function<void(const SpeedTestResult& result)>;

}  // namespace quillet::network
