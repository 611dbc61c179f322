/*
 * Keeps the kill switch's two settings as "KEY=0" or "KEY=1" lines in a small text file, and
 * answers questions about the block by running an external script, using only its exit status.
 * create() builds the single instance, registers it in a mutex-guarded weak slot that
 * sharedInstance() reads, and gives one end of a local socket pair to the connection loop. Each
 * script run blocks the calling thread for up to kScriptTimeLimit. active() caches its answer,
 * keyed on the packet filter configuration's modification time, and setActive() either updates
 * that cache or clears it.
 */
#include "warrend/KillSwitch.h"

#include <sys/stat.h>

#include <mutex>

#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Fatal.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/ProcessRunner.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/SysLog.h"

namespace warrend {
namespace {

constexpr const char* kConfigPath = "/Library/Application Support/VyrTulnet/config/killswitch.conf";
constexpr const char* kScriptPath =
    "/Library/Application Support/VyrTulnet/hub/modules/040_killswitch.sh";
constexpr const char* kPacketFilterConfigPath = "/etc/pf.conf";
constexpr const char* kEnabledKey = "ENABLED";
constexpr const char* kAllowLocalKey = "ALLOW_ACCESS_TO_LOCAL_NETWORKS";
// Outside scripts read the settings.
constexpr mode_t kConfigMode = 0644;
// What a script that cannot run counts as.
constexpr int kNotRun = -1;

// Function-local statics are built on first use, so create() and sharedInstance() do not depend on
// the order in which other static objects are set up.
std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}

// The slot is weak, so it never keeps the kill switch alive. Once the last owner lets go,
// sharedInstance() returns null.
std::weak_ptr<KillSwitch>& sharedKillSwitch() {
  static std::weak_ptr<KillSwitch> instance;
  return instance;
}

// Two short lines; anything far beyond is not the settings file.
constexpr std::size_t kMaxConfigBytes = 64 * 1024;

// The settings text; empty when the file is missing or cannot be read safely.
std::string configText() {
  std::string text;
  // A truthy result from the read counts as failure. The partial text is then dropped and every
  // caller sees an empty string.
  if (platform::readRegularFile(KillSwitch::configPath(), kMaxConfigBytes, text)) return {};
  return text;
}

std::string settingLine(const char* key, bool value) {
  return platform::format("%s=%d\n", key, value ? 1 : 0);
}

void eraseAll(std::string& text, const std::string& line) {
  // After an erase the search resumes at the same index, because the rest of the text has shifted
  // left into it. Every copy goes, so two "ENABLED=0\n" lines are both removed.
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at)) {
    text.erase(at, line.size());
  }
}

std::string describe(const std::vector<std::string>& arguments) {
  std::string text = "(";
  // {"active"} gives "(active)" and {"a", "b"} gives "(a, b)". The result only appears in log
  // messages.
  for (size_t i = 0; i < arguments.size(); ++i) text += (i ? ", " : "") + arguments[i];
  return text + ")";
}

}  // namespace

std::shared_ptr<KillSwitch> KillSwitch::create(ConnectionLoop& loop,
                                               std::shared_ptr<platform::Clock> clock) {
  // A connected pair rather than a pipe: the loop owns and closes the end it polls, and
  // the kill switch holds the other.
  auto ends = platform::localSocketPair(platform::SocketType::stream);
  if (!ends) {
    platform::fatal(
        platform::format("Failed to create Kill-switch pipe: %s",
                         platform::errnoText(static_cast<int>(ends.error().code)).c_str()));
  }
  auto [ownEnd, otherEnd] = ends.take();
  // Only the loop's end is made non-blocking, so read() can drain it until nothing is left instead
  // of stalling the loop.
  if (const auto error = enableNonBlockingMode(ownEnd.get())) {
    platform::fatal(platform::format("Failed to enable non-bloking mode for Kill-switch pipe: %s",
                                     error->description.c_str()));
  }
  std::shared_ptr<KillSwitch> killSwitch(
      new KillSwitch(loop, std::move(ownEnd), std::move(otherEnd), std::move(clock)));
  {
    std::lock_guard lock(sharedMutex());
    sharedKillSwitch() = killSwitch;
  }
  killSwitch->updateNetworkConnection();
  return killSwitch;
}

std::shared_ptr<KillSwitch> KillSwitch::sharedInstance() {
  std::lock_guard lock(sharedMutex());
  return sharedKillSwitch().lock();
}

KillSwitch::KillSwitch(ConnectionLoop& loop, platform::UniqueFd ownEnd, platform::UniqueFd otherEnd,
                       std::shared_ptr<platform::Clock> clock)
    : Connection(loop, ownEnd.release()),
      otherEnd_(std::move(otherEnd)),
      clock_(std::move(clock)) {}

std::string KillSwitch::configPath() { return platform::paths::resolve(kConfigPath); }

std::string KillSwitch::scriptPath() { return platform::paths::resolve(kScriptPath); }

std::string KillSwitch::packetFilterConfigPath() {
  return platform::paths::resolve(kPacketFilterConfigPath);
}

bool KillSwitch::enabled() const {
  // Any occurrence of "ENABLED=1" counts. A missing or unreadable file gives empty text, and so
  // false.
  return configText().find(platform::format("%s=1", kEnabledKey)) != std::string::npos;
}

bool KillSwitch::allowAccessToLocalNetworks() const {
  // Returns true unless "ALLOW_ACCESS_TO_LOCAL_NETWORKS=0" appears, so a missing file or missing
  // line means allowed.
  return configText().find(platform::format("%s=0", kAllowLocalKey)) == std::string::npos;
}

void KillSwitch::setEnabled(bool enabled) { setSetting(kEnabledKey, enabled); }

void KillSwitch::setAllowAccessToLocalNetworks(bool allowed) {
  setSetting(kAllowLocalKey, allowed);
}

void KillSwitch::setSetting(const char* key, bool value) {
  const std::string line = settingLine(key, value);
  std::string text = configText();
  // With empty text, the file becomes this one line. The other setting is then absent and reads as
  // its default.
  if (text.empty()) {
    text = line;
  } else {
    if (text.find(line) != std::string::npos) return;
    // Example: "ENABLED=0\nALLOW_ACCESS_TO_LOCAL_NETWORKS=1\n" set to ENABLED true loses its first
    // line and ends as "ALLOW_ACCESS_TO_LOCAL_NETWORKS=1\nENABLED=1\n".
    eraseAll(text, settingLine(key, !value));
    text += line;
  }
  // A write failure is only logged, so callers cannot tell that the setting did not stick.
  if (const auto error = platform::writeFileAtomically(configPath(), text, kConfigMode)) {
    platform::syslogf(LOG_ERR, "Failed to write kill-switch config file %s [%s]",
                      configPath().c_str(), error->description.c_str());
  }
}

bool KillSwitch::active() {
  struct stat info {};
  // If the packet filter configuration cannot be examined, the last known state is returned
  // without asking the script.
  if (::stat(packetFilterConfigPath().c_str(), &info) != 0) return active_;
  if (info.st_mtim.tv_sec == lastPacketFilterChange_.tv_sec &&
      info.st_mtim.tv_nsec == lastPacketFilterChange_.tv_nsec) {
    return active_;
  }
  // The new modification time is recorded before the run. A failing script is therefore not run
  // again until the file changes or setActive() fails.
  lastPacketFilterChange_ = info.st_mtim;
  active_ = runScriptWithArguments({"active"}) == 0;
  return active_;
}

bool KillSwitch::setActive(bool active) {
  // Deactivation is attempted even while the switch is disabled.
  if (active && !enabled()) {
    platform::syslogLine(LOG_INFO,
                         "Kill switch cannot be activated when it is disabled, skipping request");
    return false;
  }
  if (runScriptWithArguments({active ? "activate" : "deactivate"}) == 0) {
    active_ = active;
    return true;
  }
  // A failed run may have changed the block all the same; the next question goes to
  // the script instead of a cached answer.
  lastPacketFilterChange_ = {0, 0};
  return false;
}

void KillSwitch::updateAnchor() { runScriptWithArguments({"anchor"}); }

void KillSwitch::updateRemoteServices() { runScriptWithArguments({"updateRemoteServices"}); }

int KillSwitch::runScriptWithArguments(const std::vector<std::string>& arguments) {
  const std::string script = scriptPath();
  const auto result = platform::ProcessRunner(clock_).run(
      script, arguments, kScriptTimeLimit, platform::ProcessRunner::Output::kDiscard);
  if (result.error) {
    platform::syslogf(LOG_ERR, "Failed to execute %s %s [%s]", script.c_str(),
                      describe(arguments).c_str(), result.error->description.c_str());
    // A failed start and a timeout both return kNotRun (-1). Both active() and setActive() read
    // that as failure.
    return kNotRun;
  }
  if (result.timedOut) {
    platform::syslogf(LOG_ERR, "Failed to execute %s %s [killed after %lld s]", script.c_str(),
                      describe(arguments).c_str(),
                      static_cast<long long>(kScriptTimeLimit.count()));
    return kNotRun;
  }
  return result.exitStatus;
}

void KillSwitch::read() {
  char bytes[64];
  while (true) {
    // Reads until a read fails, for example when the non-blocking end is empty, or returns 0. The
    // bytes themselves are ignored.
    const auto count = platform::readSome(fd(), bytes, sizeof bytes);
    if (!count || count.value() == 0) return;
  }
}

void KillSwitch::updateNetworkConnection() {}

void KillSwitch::networkConnectionStatusChanged(std::int32_t) {}

}  // namespace warrend
