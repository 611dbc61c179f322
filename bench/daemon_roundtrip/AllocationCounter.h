#pragma once

#include <cstdint>

namespace bench {

// How many times this process has called operator new (any form) so far. The benchmark
// replaces the global allocation functions to count them; the count is shared by every
// thread, so a window measured with it must have no other thread allocating.
std::uint64_t allocationCount();

}  // namespace bench
