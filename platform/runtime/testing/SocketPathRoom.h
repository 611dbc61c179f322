#pragma once

#include <cstddef>
#include <string>

namespace platform::testing {

// Tests that bind local sockets under a temporary folder, or start programs that do, need
// the folder's path short: a socket path holds at most kMaxLocalSocketPathLength bytes, and
// the product refuses some shorter ones. Under a long TMPDIR the programs then fail to
// start, and a test that waits for them only times out; this names the cause up front.
class SocketPathRoom {
 public:
  // Throws std::length_error when `socketPath` has `limit` bytes or more, naming TMPDIR,
  // the path, its length and how long TMPDIR may be. Thrown while a test's fixture is
  // made or its body runs, it fails the test at once.
  static void require(const std::string& socketPath, std::size_t limit);
};

}  // namespace platform::testing
