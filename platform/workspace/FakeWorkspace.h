#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Logger.h"
#include "platform/workspace/UrlSchemePolicy.h"
#include "platform/workspace/Workspace.h"

namespace platform {

// A workspace for tests: starts nothing and records what it was asked. Its running
// applications are the ones the test added and the ones "launched" here (with made-up
// process ids); URLs pass the same UrlSchemePolicy as on the host, and refusals are
// logged the same way. Safe to use from any thread.
class FakeWorkspace final : public Workspace {
 public:
  struct Launch {
    std::string bundlePath;
    LaunchConfiguration configuration;
  };

  explicit FakeWorkspace(std::vector<std::string> productUrlSchemes = {},
                         std::shared_ptr<Logger> logger = nullptr);

  Result<RunningApplication> launchApplication(const std::string& bundlePath,
                                               const LaunchConfiguration& configuration) override;
  std::optional<RunningApplication> frontmostApplication() const override;
  std::size_t terminateApplications(const std::string& bundleIdentifier) override;
  std::optional<RunningApplication> runningApplication(pid_t processIdentifier) const override;
  OptionalError openUrl(const std::string& url) override;
  // A centre of this workspace's own, so a test can post sleep and wake.
  NotificationCenter& notificationCenter() override;

  // Scripting.
  void addRunningApplication(RunningApplication application);
  // The bundle identifier that launching `bundlePath` gives its instances (none unless
  // set).
  void setBundleIdentifier(const std::string& bundlePath, std::string bundleIdentifier);
  // Every launch fails with `error` until it is cleared (nothing), and is still
  // recorded.
  void setLaunchError(OptionalError error);
  // Every URL the policy allows fails with `error` until it is cleared, and is still
  // recorded as opened.
  void setOpenUrlError(OptionalError error);

  // Records, in the order asked.
  std::vector<Launch> launches() const;
  std::vector<std::string> openedUrls() const;
  std::vector<std::string> refusedUrls() const;
  std::vector<std::string> terminatedBundleIdentifiers() const;
  std::vector<RunningApplication> runningApplications() const;

 private:
  std::shared_ptr<Logger> logger() const;

  const UrlSchemePolicy urlPolicy_;
  const std::shared_ptr<Logger> logger_;
  NotificationCenter notificationCenter_;

  mutable std::mutex mutex_;
  // Guarded by mutex_:
  pid_t nextProcessIdentifier_ = 20000;
  std::map<std::string, std::string> bundleIdentifiers_;
  OptionalError launchError_;
  OptionalError openUrlError_;
  std::vector<RunningApplication> running_;
  std::optional<RunningApplication> frontmost_;
  std::vector<Launch> launches_;
  std::vector<std::string> openedUrls_;
  std::vector<std::string> refusedUrls_;
  std::vector<std::string> terminatedBundleIdentifiers_;
};

}  // namespace platform
