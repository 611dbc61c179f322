#include "quillet/session/Syslog.h"

#include <charconv>
#include <ctime>
#include <deque>
#include <functional>

#include "platform/runtime/Paths.h"
#include "platform/runtime/ReadFileTail.h"

namespace quillet::session {
namespace {

// The most of the store that is read, its newest part: far more than the minutes a
// connection report looks back on, and a bound on what a damaged or planted store makes
// the agent read.
constexpr std::size_t kMaxStoreBytes = 32 * 1024 * 1024;
constexpr std::string_view kConnectingMarker = "Connecting (";

// Seconds since 1970 as "HH:mm:ss" in the local time zone.
std::string clockTime(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!::localtime_r(&time, &local)) return "00:00:00";
  char text[16];
  return std::strftime(text, sizeof(text), "%H:%M:%S", &local) ? text : "00:00:00";
}

// A decimal integer at the start of the text, after blanks; 0 when there is none.
std::int64_t leadingInteger(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return 0;
  text.remove_prefix(first);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Calls `line` with every line a message forms, oldest first. A message older than
// `startTime` or of another sender is left at once; its text forms a line only once its
// time and a matching sender are known.
bool walk(std::optional<std::int64_t> startTime, const std::function<void(std::string)>& line) {
  // One byte more than the window, to tell whether the window starts a message.
  std::string bytes;
  bool cut = false;
  if (platform::readRegularFileTail(platform::paths::resolve(Syslog::kStorePath),
                                    kMaxStoreBytes + 1, bytes, cut)) {
    return false;
  }
  std::string_view newest = bytes;
  if (cut) {
    // Everything up to the first line end belongs to a message that started before the
    // window, which is left out; when the byte before the window ends a line, that is all.
    const auto lineEnd = newest.find('\n');
    newest.remove_prefix(lineEnd == std::string_view::npos ? newest.size() : lineEnd + 1);
  }
  for (const Syslog::Message& message : Syslog::parseStore(newest)) {
    std::optional<std::int64_t> time;
    std::optional<std::string> sender;
    for (const auto& [key, value] : message) {
      if (key == "Time") {
        time = leadingInteger(value);
        if (startTime && *time < *startTime) break;
      } else if (key == "Sender") {
        if (!Syslog::senderMatches(value)) break;
        sender = value;
      } else if (key == "Message" && time && sender) {
        line(clockTime(*time) + " " + *sender + ":" + value);
      }
    }
  }
  return true;
}

}  // namespace

bool Syslog::senderMatches(std::string_view sender) {
  return sender == "racoon" || sender == "nesessionmanager" ||
         sender.find("com.korvel") != std::string_view::npos;
}

std::optional<std::string> Syslog::connectionLog(std::int64_t startTime) {
  std::optional<std::string> collected;
  const bool read = walk(startTime, [&](std::string line) {
    if (!collected || line.find(kConnectingMarker) != std::string::npos) {
      collected = std::move(line);
    } else {
      *collected += "\n" + line;
    }
  });
  return read ? collected : std::nullopt;
}

std::string Syslog::tail(std::int32_t count) {
  if (count < 1) return {};
  std::deque<std::string> lines;
  walk(std::nullopt, [&](std::string line) {
    if (lines.size() == static_cast<std::size_t>(count)) lines.pop_front();
    lines.push_back(std::move(line));
  });
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += "\n";
    text += line;
  }
  return text;
}

std::vector<Syslog::Message> Syslog::parseStore(std::string_view bytes) {
  std::vector<Message> messages;
  std::size_t at = 0;
  while (at < bytes.size()) {
    Message message;
    // Groups until the end of the line; what does not read as a group ends the message.
    while (at < bytes.size() && bytes[at] != '\n') {
      if (bytes[at] == ' ') {
        ++at;
        continue;
      }
      if (bytes[at] != '[') break;
      std::string key;
      std::string value;
      std::string* part = &key;
      bool closed = false;
      for (++at; at < bytes.size() && bytes[at] != '\n'; ++at) {
        const char next = bytes[at];
        if (next == '\\' && at + 1 < bytes.size() && bytes[at + 1] != '\n') {
          *part += bytes[++at];
        } else if (next == ']') {
          closed = true;
          ++at;
          break;
        } else if (next == ' ' && part == &key) {
          part = &value;
        } else {
          *part += next;
        }
      }
      if (!closed) break;
      message.emplace_back(std::move(key), std::move(value));
    }
    at = bytes.find('\n', at);
    at = at == std::string_view::npos ? bytes.size() : at + 1;
    if (!message.empty()) messages.push_back(std::move(message));
  }
  return messages;
}

}  // namespace quillet::session
