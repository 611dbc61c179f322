/*
 * Runs the network time tool once under a time limit, logs and falls back to 0 on a run error or a
 * nonzero exit, and otherwise parses the offset from its output; dateWithNTP adds that offset to
 * the clock's wall time.
 */
#include "quillet/core/Ntp.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/runtime/Paths.h"
#include "quillet/core/AgentLog.h"

namespace quillet {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

}  // namespace

double NTP::offsetFromOutput(std::string_view output) {
  const std::string_view text = trim(output);
  // Without a newline, find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is the
  // last line.
  const std::string_view lastLine = text.substr(text.find_last_of('\n') + 1);
  // Every single white-space character separates: two in a row make an empty field.
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= lastLine.size(); ++i) {
    if (i == lastLine.size() || std::isspace(static_cast<unsigned char>(lastLine[i]))) {
      fields.push_back(lastLine.substr(start, i - start));
      start = i + 1;
    }
  }
  // "a b c -0.25" gives fields[3] "-0.25" and so -0.25, while "a  b c" gives the fields a, empty,
  // b, c, so "c" is parsed and the offset is 0.
  if (fields.size() < 4) return 0;
  const std::string field(fields[3]);
  const double offset = std::strtod(field.c_str(), nullptr);
  // strtod reads a leading number and ignores the rest; infinities and NaN become 0.
  return std::isfinite(offset) ? offset : 0;
}

double NTP::timeIntervalSinceNTP(const platform::ProcessRunner& runner) {
  const auto result = runner.run(platform::paths::resolve(kToolPath), {kTimeServer}, kTimeLimit);
  if (result.error) {
    AgentLog("Failed to execute the /usr/bin/sntp [%s]", result.error->fullDescription().c_str());
    return 0;
  }
  if (result.exitStatus != 0) {
    AgentLog("/usr/bin/sntp returned %d", result.exitStatus);
    return 0;
  }
  return offsetFromOutput(result.output);
}

platform::Clock::WallTime NTP::dateWithNTP(const platform::Clock& clock,
                                           const platform::ProcessRunner& runner) {
  // duration_cast truncates toward zero to Clock::Duration's resolution.
  const auto offset = std::chrono::duration_cast<platform::Clock::Duration>(
      std::chrono::duration<double>(timeIntervalSinceNTP(runner)));
  return clock.wallNow() + offset;
}

}  // namespace quillet
