#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::session {

// Reads the system log for the lines of the IPsec daemon, the network-extension manager
// and the product's own senders, to go with connection failure reports.
//
// The log store is a text file under the root, one message per line, each message its
// keys and values in stored order as "[Key Value]" groups ("\" escapes the next
// character). No file means no log.
class Syslog {
 public:
  static constexpr const char* kStorePath = "/var/log/asl/store.log";

  // One message: its keys and values in stored order.
  using Message = std::vector<std::pair<std::string, std::string>>;

  static bool senderMatches(std::string_view sender);
  // The matching lines since `startTime` (seconds since 1970), "HH:mm:ss sender:text"
  // in local time, from the last connection attempt the log shows on; nothing when no
  // line qualifies or the log cannot be read.
  static std::optional<std::string> connectionLog(std::int64_t startTime);
  // The last `count` matching lines, oldest first; empty when there are none.
  static std::string tail(std::int32_t count);

  // The messages of a store's bytes, oldest first; a damaged group ends its message.
  static std::vector<Message> parseStore(std::string_view bytes);
};

}  // namespace quillet::session
