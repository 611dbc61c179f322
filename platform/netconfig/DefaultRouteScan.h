#pragma once

#include <string_view>

namespace platform::netconfig {

// Reads the answer to an IPv4 route dump (rtnetlink RTM_GETROUTE with NLM_F_DUMP), one
// received datagram at a time, and tells whether it lists a default route: a unicast
// route to 0.0.0.0/0 in any table but the local one. Reads bytes, never a socket, so
// hostile or truncated input is only ever a failed scan.
class DefaultRouteScan {
 public:
  enum class Status { needMore, done, failed };

  explicit DefaultRouteScan(unsigned sequence) : sequence_(sequence) {}

  // Takes one datagram. Messages of other sequences (notifications that share the
  // socket) are skipped. Once done or failed, further input is ignored.
  Status feed(std::string_view datagram);

  Status status() const { return status_; }
  bool foundDefaultRoute() const { return found_; }

 private:
  void readRoute(std::string_view payload);

  const unsigned sequence_;
  Status status_ = Status::needMore;
  bool found_ = false;
};

}  // namespace platform::netconfig
