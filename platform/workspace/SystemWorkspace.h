#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Logger.h"
#include "platform/workspace/UrlSchemePolicy.h"
#include "platform/workspace/Workspace.h"

namespace platform {

// The workspace of this host. Applications are application bundles (ApplicationBundle)
// whose executable is started directly, by its path, with an argument vector; the
// running ones are the user's processes in /proc (the live process table, never under
// the product root) whose executable lies in such a bundle. Quitting is asked with
// SIGTERM. URLs go to a configured opener program.
class SystemWorkspace final : public Workspace {
 public:
  struct Configuration {
    // The product's own URL schemes, opened like http and https.
    std::vector<std::string> productUrlSchemes;
    // The program that hands a URL, its one argument, to the user's default handler. A
    // product path, resolved under the product root when a URL is opened; when it is
    // missing, openUrl() fails.
    std::string urlOpener = "/usr/bin/xdg-open";
    // Where refusals and opener failures are logged; none: Logger::global() at the time.
    std::shared_ptr<Logger> logger;
  };

  SystemWorkspace();
  explicit SystemWorkspace(Configuration configuration);

  // An instance is "already running" when a process of the user runs the bundle's
  // resolved executable.
  Result<RunningApplication> launchApplication(const std::string& bundlePath,
                                               const LaunchConfiguration& configuration) override;
  std::optional<RunningApplication> frontmostApplication() const override;
  std::size_t terminateApplications(const std::string& bundleIdentifier) override;
  std::optional<RunningApplication> runningApplication(pid_t processIdentifier) const override;
  // The opener is started and not waited for; a failure it reports by its exit status
  // is logged.
  OptionalError openUrl(const std::string& url) override;
  // The process's workspace centre (NotificationCenter::workspaceCenter()).
  NotificationCenter& notificationCenter() override;

 private:
  std::shared_ptr<Logger> logger() const;
  void bringToFront(const RunningApplication& application);

  const UrlSchemePolicy urlPolicy_;
  const std::string urlOpener_;
  const std::shared_ptr<Logger> logger_;
  mutable std::mutex mutex_;
  std::optional<RunningApplication> frontmost_;  // guarded by mutex_
};

}  // namespace platform
