#include "warrend/UpdateConfig.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/Utf8.h"

namespace warrend {
namespace {

constexpr const char* kPath = "/Library/Application Support/VyrTulnet/config/update.conf";
constexpr mode_t kFileMode = 0644;
// A handful of short lines; anything far beyond is not a settings file.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A plain decimal number ("1", "-2", "0.5"), nothing else: no exponent, no words.
std::optional<double> decimalNumber(std::string_view text) {
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The value's integer part as the file holds it ("%d").
int integerValue(double value) {
  constexpr double kMin = std::numeric_limits<int>::min();
  constexpr double kMax = std::numeric_limits<int>::max();
  return static_cast<int>(std::trunc(std::fmax(kMin, std::fmin(kMax, value))));
}

// Takes "KEY=number" with spaces or tabs around either side; a line without "=" or
// with more than one is not a setting.
void parseLine(std::string_view line, UpdateConfig::Config& parsed) {
  const auto equals = line.find('=');
  if (equals == std::string_view::npos || line.find('=', equals + 1) != std::string_view::npos) {
    return;
  }
  const std::string_view key = trimmed(line.substr(0, equals));
  const auto number = decimalNumber(trimmed(line.substr(equals + 1)));
  // A later line with the same key wins.
  if (!key.empty() && number) parsed.insert_or_assign(std::string(key), *number);
}

}  // namespace

UpdateConfig::UpdateConfig() { readConfig(); }

std::string UpdateConfig::path() { return platform::paths::resolve(kPath); }

UpdateConfig::Config UpdateConfig::parse(std::string_view text) {
  Config parsed;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    parseLine(text.substr(start, end - start), parsed);
    start = end + 1;
  }
  return parsed;
}

std::string UpdateConfig::serialize(const Config& config) {
  std::string text;
  for (const auto& [key, value] : config) {
    // Appended whole: a key may hold any byte but "=" and a line feed.
    text += key + platform::format("=%d\n", integerValue(value));
  }
  return text;
}

void UpdateConfig::readConfig() {
  std::string text;
  readError_ = platform::readRegularFile(path(), kMaxFileBytes, text);
  if (readError_ && readError_->isPosix(ENOENT)) readError_.reset();
  if (!readError_ && !platform::isValidUtf8(text)) {
    readError_ = platform::Error::posix(EILSEQ);
  }
  config_ = readError_ ? Config{} : parse(text);
}

std::optional<std::string> UpdateConfig::writeConfig() {
  // Checked before anything else: a change that needed no line (a default asked for)
  // is not in force either while the file holds another value.
  auto error = readError_;
  if (!error && config_.empty()) return std::nullopt;
  if (!error) {
    const std::string text = serialize(config_);
    // A file that readConfig() would refuse reads as the defaults from then on.
    error = text.size() > kMaxFileBytes ? platform::Error::posix(EFBIG)
                                        : platform::writeFileAtomically(path(), text, kFileMode);
  }
  if (error) {
    const std::string message =
        platform::format("Failed to write update configuration: %s", error->description.c_str());
    platform::syslogLine(LOG_ERR, message);
    readConfig();
    return message;
  }
  return std::nullopt;
}

bool UpdateConfig::betaChannel() const {
  const auto found = config_.find(kBetaChannelKey);
  return found != config_.end() && found->second != 0;
}

void UpdateConfig::setBetaChannel(bool enabled) {
  if (enabled != betaChannel()) store(kBetaChannelKey, enabled);
}

bool UpdateConfig::programUpdateEnabled() const {
  const auto found = config_.find(kProgramUpdateEnabledKey);
  return found == config_.end() || found->second != 0;
}

void UpdateConfig::setProgramUpdateEnabled(bool enabled) {
  if (enabled != programUpdateEnabled()) store(kProgramUpdateEnabledKey, enabled);
}

void UpdateConfig::store(const std::string& key, bool value) {
  // The values are replaced as a whole, never edited in place.
  Config next = config_;
  next.insert_or_assign(key, value ? 1.0 : 0.0);
  config_ = std::move(next);
}

}  // namespace warrend
