#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::logtool {

// A "log show" request as the daemon's log export sends it: "show", then any of
// "--predicate <text>", "--style <name>", "--debug", "--info", and "--last <n>m". It is
// answered from the system journal, with the lines of the product's programs from the
// last n minutes. The predicate is taken and not interpreted.
class LogShowRequest {
 public:
  // Where the journal is read from; a machine without it has no log to show.
  static constexpr const char* kJournalReader = "/usr/bin/journalctl";

  // Nothing for arguments the tool does not understand.
  static std::optional<LogShowRequest> parse(const std::vector<std::string>& arguments);

  int minutes() const { return minutes_; }
  const std::optional<std::string>& predicate() const { return predicate_; }
  // The journal reader's arguments for this request.
  std::vector<std::string> journalArguments() const;

  // The syslog identifiers of the product's programs.
  static const std::vector<std::string>& productIdentifiers();

 private:
  int minutes_ = 0;
  std::optional<std::string> predicate_;
};

}  // namespace platform::logtool
