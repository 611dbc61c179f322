/*
 * Implements the workspace for tests in memory, with one mutex guarding every record and setting.
 * Launches reuse or invent RunningApplication entries and make them frontmost; URLs go through the
 * same scheme policy as on the host before being recorded as opened or refused. The scripting
 * setters change what later calls answer, and the getters hand back copies of the records.
 */
#include "platform/workspace/FakeWorkspace.h"

#include <algorithm>
#include <filesystem>

namespace platform {

FakeWorkspace::FakeWorkspace(std::vector<std::string> productUrlSchemes,
                             std::shared_ptr<Logger> logger)
    : urlPolicy_(std::move(productUrlSchemes)), logger_(std::move(logger)) {}

// Without a logger of its own it uses the global one at each call.
std::shared_ptr<Logger> FakeWorkspace::logger() const {
  return logger_ ? logger_ : Logger::global();
}

Result<RunningApplication> FakeWorkspace::launchApplication(
    const std::string& bundlePath, const LaunchConfiguration& configuration) {
  std::lock_guard lock(mutex_);
  // Recorded before the scripted error is returned, so failed launches also appear in launches().
  launches_.push_back({bundlePath, configuration});
  if (launchError_) return *launchError_;
  // Unless a new instance is asked for, a running instance with the same bundle path is reused: it
  // becomes frontmost and no new process id is used.
  if (!configuration.newInstance) {
    const auto running =
        std::find_if(running_.begin(), running_.end(),
                     [&](const RunningApplication& app) { return app.bundlePath == bundlePath; });
    if (running != running_.end()) {
      frontmost_ = *running;
      return *running;
    }
  }
  RunningApplication launched;
  // Process ids count up from 20000, one per new instance.
  launched.processIdentifier = nextProcessIdentifier_++;
  if (const auto found = bundleIdentifiers_.find(bundlePath); found != bundleIdentifiers_.end()) {
    launched.bundleIdentifier = found->second;
  }
  // "/Apps/Mail.app" gives the name "Mail".
  launched.localizedName = std::filesystem::path(bundlePath).stem().string();
  launched.bundlePath = bundlePath;
  running_.push_back(launched);
  frontmost_ = launched;
  return launched;
}

std::optional<RunningApplication> FakeWorkspace::frontmostApplication() const {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

std::size_t FakeWorkspace::terminateApplications(const std::string& bundleIdentifier) {
  std::lock_guard lock(mutex_);
  terminatedBundleIdentifiers_.push_back(bundleIdentifier);
  // An empty identifier is recorded but removes nothing.
  if (bundleIdentifier.empty()) return 0;
  // erase_if answers how many entries it removed; frontmost_ is left as it was.
  return std::erase_if(running_, [&](const RunningApplication& app) {
    return app.bundleIdentifier == bundleIdentifier;
  });
}

std::optional<RunningApplication> FakeWorkspace::runningApplication(pid_t processIdentifier) const {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(running_.begin(), running_.end(), [&](const auto& app) {
    return app.processIdentifier == processIdentifier;
  });
  return found == running_.end() ? std::nullopt : std::optional<RunningApplication>(*found);
}

OptionalError FakeWorkspace::openUrl(const std::string& url) {
  // The policy check and the warning run outside the lock; only the record is taken under it.
  if (auto refusal = urlPolicy_.check(url)) {
    logger()->warning(refusal->description);
    std::lock_guard lock(mutex_);
    refusedUrls_.push_back(url);
    return refusal;
  }
  std::lock_guard lock(mutex_);
  openedUrls_.push_back(url);
  // The URL counts as opened even when a scripted error is returned.
  return openUrlError_;
}

NotificationCenter& FakeWorkspace::notificationCenter() { return notificationCenter_; }

// Added as given: it neither becomes frontmost nor advances the process id counter.
void FakeWorkspace::addRunningApplication(RunningApplication application) {
  std::lock_guard lock(mutex_);
  running_.push_back(std::move(application));
}

void FakeWorkspace::setBundleIdentifier(const std::string& bundlePath,
                                        std::string bundleIdentifier) {
  std::lock_guard lock(mutex_);
  bundleIdentifiers_[bundlePath] = std::move(bundleIdentifier);
}

void FakeWorkspace::setLaunchError(OptionalError error) {
  std::lock_guard lock(mutex_);
  launchError_ = std::move(error);
}

void FakeWorkspace::setOpenUrlError(OptionalError error) {
  std::lock_guard lock(mutex_);
  openUrlError_ = std::move(error);
}

std::vector<FakeWorkspace::Launch> FakeWorkspace::launches() const {
  std::lock_guard lock(mutex_);
  return launches_;
}

std::vector<std::string> FakeWorkspace::openedUrls() const {
  std::lock_guard lock(mutex_);
  return openedUrls_;
}

std::vector<std::string> FakeWorkspace::refusedUrls() const {
  std::lock_guard lock(mutex_);
  return refusedUrls_;
}

std::vector<std::string> FakeWorkspace::terminatedBundleIdentifiers() const {
  std::lock_guard lock(mutex_);
  return terminatedBundleIdentifiers_;
}

std::vector<RunningApplication> FakeWorkspace::runningApplications() const {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace platform
