/*
 * Reads host facts on Linux, afresh on every call, from files and the password database. Paths
 * come from Sources when set, and otherwise from fixed system paths passed through paths::resolve.
 * Helpers trim and unquote text, turn the machine id into a UUID, find VERSION_ID and fetch
 * password entries. A failure gives an empty string, zeros or the Linux model name rather than an
 * error.
 */
#include "platform/sysinfo/SystemHostFacts.h"

#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/runtime/Paths.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/Uuid.h"

namespace platform {
namespace {

constexpr const char* kMachineIdPath = "/etc/machine-id";
constexpr const char* kOsReleasePaths[] = {"/etc/os-release", "/usr/lib/os-release"};
constexpr const char* kDmiProductNamePath = "/sys/class/dmi/id/product_name";
constexpr const char* kUnknownMachineModel = "Linux";
// sysfs gives every attribute the size of a page; a product name is far shorter.
constexpr std::size_t kMaxProductNameBytes = 4096;

// Strips whitespace at both ends; the cast to unsigned char keeps std::isspace defined for bytes
// above 0x7F.
std::string_view trim(std::string_view text) {
  const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The file's trailing newline would make fromHexDigits refuse it, hence the trim. Anything but
// exactly 32 hex digits then gives nullopt, which hardwareUuid turns into an empty string.
std::optional<std::string> machineIdUuid(const std::string& path) {
  const auto contents = readFile(path);
  if (!contents) return std::nullopt;
  const auto id = Uuid::fromHexDigits(trim(*contents));
  if (!id) return std::nullopt;
  return id->uuidString();
}

// Removes one pair of matching quotes; a lone quote or mismatched ends leave the value as it is.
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
      // Both the line and the value are trimmed, so VERSION_ID="22.04" with spaces around it
      // yields 22.04.
      if (entry.starts_with(kKey)) return std::string(unquote(trim(entry.substr(kKey.size()))));
    }
    // The first file that could be read decides: if it has no VERSION_ID, later paths are not
    // tried.
    return std::nullopt;
  }
  return std::nullopt;
}

struct PasswordEntry {
  std::string name;
  std::string gecos;
};

std::optional<PasswordEntry> passwordEntry(uid_t uid) {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  // Entries with long GECOS fields may not fit the suggested size.
  constexpr std::size_t kMaxBuffer = 1 << 20;
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // The buffer starts at sysconf's suggestion, or 1024 bytes when there is none, and doubles on
    // each ERANGE (1024, 2048, and so on). Once it reaches 1 MiB, another ERANGE falls through and
    // the lookup gives nullopt.
    if (error == ERANGE && buffer.size() < kMaxBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) return std::nullopt;
    return PasswordEntry{found->pw_name ? found->pw_name : "",
                         found->pw_gecos ? found->pw_gecos : ""};
  }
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
  std::vector<std::string> paths = sources_.osRelease;
  if (paths.empty()) {
    for (const char* path : kOsReleasePaths) paths.push_back(paths::resolve(path));
  }
  const auto id = osReleaseVersionId(paths);
  return id ? versionFromVersionId(*id) : SystemVersion{};
}

// Trace for "9.2-beta.1": 9 is read and the dot skipped, then 2 is read, leaving "-beta.1" with no
// leading dot, so the result is 9.2.0. A part too large for int32 makes from_chars fail, and that
// part stays 0.
SystemVersion SystemHostFacts::versionFromVersionId(std::string_view versionId) {
  SystemVersion version;
  std::int32_t* const parts[] = {&version.major, &version.minor, &version.patch};
  std::string_view rest = versionId;
  for (std::int32_t* part : parts) {
    // from_chars would take a sign; a version part is digits only.
    if (rest.empty() || !std::isdigit(static_cast<unsigned char>(rest.front()))) break;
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
  // tm_gmtoff counts seconds east of UTC, the sign HostFacts promises; a failed conversion answers
  // 0.
  return local.tm_gmtoff;
}

std::string SystemHostFacts::machineModel() const {
  const std::string path = sources_.dmiProductName.empty() ? paths::resolve(kDmiProductNamePath)
                                                           : sources_.dmiProductName;
  std::string contents;
  if (readRegularFile(path, kMaxProductNameBytes, contents)) return kUnknownMachineModel;
  // Trimming drops the newline that sysfs ends the attribute with; a blank name still falls back
  // to Linux.
  const std::string_view name = trim(contents);
  return name.empty() ? kUnknownMachineModel : std::string(name);
}

std::string SystemHostFacts::userName() const {
  // Each of the two name getters does its own lookup, so they can disagree if the entry changes
  // between calls.
  const auto entry = passwordEntry(sources_.user.value_or(::geteuid()));
  return entry ? entry->name : std::string();
}

std::string SystemHostFacts::fullUserName() const {
  const auto entry = passwordEntry(sources_.user.value_or(::geteuid()));
  return entry ? fullNameFromGecos(entry->gecos) : std::string();
}

std::string SystemHostFacts::fullNameFromGecos(std::string_view gecos) {
  // find gives npos when there is no comma, and substr then keeps the whole field; "Test User,Room
  // 1,," gives "Test User".
  return std::string(trim(gecos.substr(0, gecos.find(','))));
}

std::int64_t SystemHostFacts::hidIdleTimeSeconds() const { return 0; }

std::vector<Screen> SystemHostFacts::screens() const {
  return sources_.windowServer ? sources_.windowServer->screens() : std::vector<Screen>{};
}

std::vector<WindowDescription> SystemHostFacts::onScreenWindows() const {
  return sources_.windowServer ? sources_.windowServer->onScreenWindows()
                               : std::vector<WindowDescription>{};
}

}  // namespace platform
