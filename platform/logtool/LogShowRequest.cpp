/*
 * Parses the argument list of a "log show" request into a minute count and an optional predicate,
 * and turns that into the journal reader's arguments: a since-window plus one identifier filter
 * per product program.
 */
#include "platform/logtool/LogShowRequest.h"

#include <charconv>

namespace platform::logtool {
namespace {

// Takes a positive count followed by one "m": "12m" gives 12, while "m", "12", "0m", "-3m", "1x2m"
// and counts too large for int give nothing, since from_chars must consume every character before
// the "m" and report no error.
std::optional<int> minutesFrom(const std::string& text) {
  if (text.size() < 2 || text.back() != 'm') return std::nullopt;
  int minutes = 0;
  const char* end = text.data() + text.size() - 1;
  const auto [rest, error] = std::from_chars(text.data(), end, minutes);
  if (error != std::errc() || rest != end || minutes <= 0) return std::nullopt;
  return minutes;
}

}  // namespace

std::optional<LogShowRequest> LogShowRequest::parse(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.front() != "show") return std::nullopt;
  LogShowRequest request;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    // Flags without a value are accepted and dropped; a value-taking option given as the last
    // argument has no value and falls through to the refusal.
    if (argument == "--debug" || argument == "--info") continue;
    // The style's value is skipped without being checked.
    if (argument == "--style" && hasValue) {
      ++i;
    } else if (argument == "--predicate" && hasValue) {
      request.predicate_ = arguments[++i];
    } else if (argument == "--last" && hasValue) {
      const auto minutes = minutesFrom(arguments[++i]);
      if (!minutes) return std::nullopt;
      request.minutes_ = *minutes;
    } else {
      return std::nullopt;
    }
  }
  // minutes_ stays 0 only when --last never appeared, since minutesFrom yields only positive
  // counts; a later --last overrides an earlier one.
  if (request.minutes_ == 0) return std::nullopt;
  return request;
}

const std::vector<std::string>& LogShowRequest::productIdentifiers() {
  static const std::vector<std::string> identifiers = {
      "warrend",     "quillet",  "ledgra",    "qmx2keychain",
      "pemmit-send", "bellwick", "dismantra", "com.trunex.osx.tulnet.Upwarden"};
  return identifiers;
}

std::vector<std::string> LogShowRequest::journalArguments() const {
  std::vector<std::string> arguments = {"--no-pager", "--quiet", "--output=short",
                                        "--since=-" + std::to_string(minutes_) + "min"};
  for (const std::string& identifier : productIdentifiers()) {
    arguments.push_back("--identifier=" + identifier);
  }
  return arguments;
}

}  // namespace platform::logtool
