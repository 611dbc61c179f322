/*
 * Implements the workspace over /proc. Numeric /proc entries are the process ids; a process counts
 * as the user's when its /proc folder belongs to the effective uid. A process is described from
 * its executable path, with the bundle fields filled when that path lies in an application bundle.
 * launchApplication reuses a matching running process or starts the bundle's executable detached,
 * and records the result as frontmost under mutex_. terminateApplications signals matching
 * processes through pidfds, and openUrl passes the policy's check before starting the opener.
 */
#include "platform/workspace/SystemWorkspace.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <system_error>

// This C library's header declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include "platform/runtime/Errno.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/ProcessExecutable.h"
#include "platform/workspace/ApplicationBundle.h"
#include "platform/workspace/DetachedProcess.h"
#include "platform/workspace/WorkspaceError.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string processFolder(pid_t pid) { return "/proc/" + std::to_string(pid); }

// Only entries whose whole name parses as a positive decimal count. For example "self" fails to
// parse, "12a" stops at "a" so end falls short, and "0" is not positive. An unreadable /proc
// yields an empty list, so launches find nothing running and terminations ask nobody.
std::vector<pid_t> processIdentifiers() {
  std::vector<pid_t> identifiers;
  // The deleter closes the directory on every return path, including the early one when opendir
  // fails.
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir("/proc"), ::closedir);
  if (!folder) return identifiers;
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error == std::errc() && end == name.data() + name.size() && pid > 0) {
      identifiers.push_back(pid);
    }
  }
  return identifiers;
}

// The owner of the /proc/<pid> folder is compared with the effective uid. A failed stat, for
// example because the process has ended, counts as not ours.
bool ownedByUs(pid_t pid) {
  struct stat info {};
  return ::stat(processFolder(pid).c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

// Bundle fields come from whatever bundle containingExecutable finds for the path. Otherwise the
// name falls back to the file name, so "/usr/bin/sleep" gives "sleep", and bundleIdentifier and
// bundlePath stay empty.
RunningApplication describe(pid_t pid, const std::string& executable) {
  RunningApplication application;
  application.processIdentifier = pid;
  application.executablePath = executable;
  if (const auto bundle = ApplicationBundle::containingExecutable(executable)) {
    application.bundleIdentifier = bundle->bundleIdentifier();
    application.localizedName = bundle->name();
    application.bundlePath = bundle->bundlePath();
  } else {
    application.localizedName = fs::path(executable).filename().string();
  }
  return application;
}

}  // namespace

SystemWorkspace::SystemWorkspace() : SystemWorkspace(Configuration{}) {}

SystemWorkspace::SystemWorkspace(Configuration configuration)
    : urlPolicy_(std::move(configuration.productUrlSchemes)),
      urlOpener_(std::move(configuration.urlOpener)),
      logger_(std::move(configuration.logger)) {}

// Resolved on every call, so an instance without a configured logger follows whatever
// Logger::global() is at the time of logging.
std::shared_ptr<Logger> SystemWorkspace::logger() const {
  return logger_ ? logger_ : Logger::global();
}

// Only records the application: nothing is raised on screen. frontmostApplication() reads the
// value back under the same mutex.
void SystemWorkspace::bringToFront(const RunningApplication& application) {
  std::lock_guard lock(mutex_);
  frontmost_ = application;
}

Result<RunningApplication> SystemWorkspace::launchApplication(
    const std::string& bundlePath, const LaunchConfiguration& configuration) {
  const auto bundle = ApplicationBundle::load(bundlePath);
  if (!bundle) {
    return WorkspaceError::make(WorkspaceError::kNotABundle,
                                "No application bundle at \"" + bundlePath + "\"");
  }
  auto executable = bundle->executablePath();
  // A bundle that cannot give its executable is answered with the error executablePath() reports,
  // unchanged.
  if (!executable) return executable.error();

  // The first of the user's processes whose executable equals the bundle's resolved path is
  // reused. Ownership is checked before the executable is read. configuration.arguments are not
  // passed to the reused process.
  if (!configuration.newInstance) {
    for (const pid_t pid : processIdentifiers()) {
      if (!ownedByUs(pid) || executableOfProcess(pid) != executable.value()) continue;
      RunningApplication running = describe(pid, executable.value());
      bringToFront(running);
      return running;
    }
  }

  // Reached when a new instance is asked for or none was found. The new process is not waited for,
  // so a program that fails after starting still yields a result here.
  const auto started = startDetachedProcess(executable.value(), configuration.arguments);
  if (!started) {
    return WorkspaceError::make(WorkspaceError::kLaunchFailed,
                                "The application could not be started", started.error());
  }
  RunningApplication launched;
  launched.processIdentifier = started.value();
  launched.bundleIdentifier = bundle->bundleIdentifier();
  launched.localizedName = bundle->name();
  launched.bundlePath = bundle->bundlePath();
  // The path is moved out last, after every other use of `executable`.
  launched.executablePath = executable.take();
  bringToFront(launched);
  return launched;
}

std::optional<RunningApplication> SystemWorkspace::frontmostApplication() const {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

std::size_t SystemWorkspace::terminateApplications(const std::string& bundleIdentifier) {
  // An empty identifier asks no process and answers 0 without scanning /proc.
  if (bundleIdentifier.empty()) return 0;
  std::size_t asked = 0;
  const pid_t self = ::getpid();
  for (const pid_t pid : processIdentifiers()) {
    // The calling process is skipped, so it never signals itself even when its own bundle
    // identifier matches.
    if (pid == self) continue;
    // Opened before the checks: should the process end and its id be reused while we
    // look, the signal goes to the ended process, never to the stranger.
    const UniqueFd process(::pidfd_open(pid, 0));
    if (!process || !ownedByUs(pid)) continue;
    const auto executable = executableOfProcess(pid);
    // A process in no bundle has no identifier, and an empty optional never equals a string, so
    // such processes are never asked.
    if (!executable || describe(pid, *executable).bundleIdentifier != bundleIdentifier) continue;
    // Only signals that were delivered are counted; a process that ended after the checks is not.
    if (::pidfd_send_signal(process.get(), SIGTERM, nullptr, 0) == 0) ++asked;
  }
  return asked;
}

std::optional<RunningApplication> SystemWorkspace::runningApplication(
    pid_t processIdentifier) const {
  // Ids of 0 or below are answered with nothing before /proc is touched.
  if (processIdentifier <= 0) return std::nullopt;
  const auto executable = executableOfProcess(processIdentifier);
  if (!executable) return std::nullopt;
  return describe(processIdentifier, *executable);
}

OptionalError SystemWorkspace::openUrl(const std::string& url) {
  const std::shared_ptr<Logger> log = logger();
  // The refusal's description names only the scheme, so logging it does not copy the URL itself.
  if (auto refusal = urlPolicy_.check(url)) {
    log->warning(refusal->description);
    return refusal;
  }
  // Resolved under the product root at every call, so a missing opener shows up as a start failure
  // below rather than at construction.
  const std::string opener = paths::resolve(urlOpener_);
  // The URL is the opener's one argument, with no shell in between. The callback holds its own
  // reference to the logger, so a late exit can still be logged after this call has returned.
  const auto started = startDetachedProcess(opener, {url}, [log](int exitStatus) {
    if (exitStatus != 0) log->warning(format("The URL opener ended with status %d", exitStatus));
  });
  // The start error is logged and then kept as the underlying cause of a kLaunchFailed error.
  if (!started) {
    log->error(format("Could not start the URL opener \"%s\": %s", opener.c_str(),
                      started.error().description.c_str()));
    return WorkspaceError::make(WorkspaceError::kLaunchFailed,
                                "The URL opener could not be started", started.error());
  }
  return std::nullopt;
}

NotificationCenter& SystemWorkspace::notificationCenter() {
  return NotificationCenter::workspaceCenter();
}

}  // namespace platform
