#include "platform/sysinfo/SystemHostFacts.h"

#include <time.h>

#include <cctype>
#include <charconv>
#include <optional>
#include <sstream>
#include <string_view>

#include "platform/runtime/Paths.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/Uuid.h"

namespace platform {
namespace {

constexpr const char* kMachineIdPath = "/etc/machine-id";

std::string_view trim(std::string_view text) {
  const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string> machineIdUuid(const std::string& path) {
  const auto contents = readFile(path);
  if (!contents) return std::nullopt;
  const auto id = Uuid::fromHexDigits(trim(*contents));
  if (!id) return std::nullopt;
  return id->uuidString();
}

std::string_view unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

std::optional<std::string> osReleaseVersionId(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    const auto contents = readFile(path);
    if (!contents) continue;
    std::istringstream lines(*contents);
    std::string line;
    while (std::getline(lines, line)) {
      constexpr std::string_view kKey = "VERSION_ID=";
      const std::string_view entry = trim(line);
      if (entry.starts_with(kKey)) return std::string(unquote(trim(entry.substr(kKey.size()))));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

SystemHostFacts::SystemHostFacts() : SystemHostFacts(Sources{}) {}

SystemHostFacts::SystemHostFacts(Sources sources) : sources_(std::move(sources)) {}

std::string SystemHostFacts::hardwareUuid() const {
  const std::string path =
      sources_.machineId.empty() ? paths::resolve(kMachineIdPath) : sources_.machineId;
  return machineIdUuid(path).value_or("");
}

SystemVersion SystemHostFacts::systemVersion() const {
  SystemVersion version;
  const auto id = osReleaseVersionId(sources_.osRelease);
  if (!id) return version;
  std::int32_t* const parts[] = {&version.major, &version.minor, &version.patch};
  std::string_view rest = *id;
  for (std::int32_t* part : parts) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc()) break;
    *part = value;
    rest.remove_prefix(static_cast<size_t>(end - rest.data()));
    if (!rest.starts_with('.')) break;
    rest.remove_prefix(1);
  }
  return version;
}

long SystemHostFacts::timeZoneOffsetSeconds(Clock::WallTime at) const {
  // localtime_r need not look at TZ again, so pick up a zone changed since start.
  ::tzset();
  const time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(at));
  struct tm local {};
  if (::localtime_r(&seconds, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace platform
