#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Error.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Result.h"
#include "platform/workspace/RunningApplication.h"

namespace platform {

// The user's other applications and the default handlers: launching an application
// bundle, asking running applications to quit, telling who runs as a process id, and
// opening URLs. SystemWorkspace does it on this host; FakeWorkspace records what a test
// asked. Every operation may be called from any thread.
class Workspace {
 public:
  struct LaunchConfiguration {
    // Start another instance even when the application already runs; otherwise a
    // running instance is brought to the front and nothing is started.
    bool newInstance = false;
    // The arguments of the new instance (after its executable's path); a running
    // instance that is brought to the front does not receive them.
    std::vector<std::string> arguments;
  };

  virtual ~Workspace() = default;

  // Launches the application bundle at `bundlePath` (see LaunchConfiguration) and
  // answers the instance that was started or brought to the front. The launch does not
  // wait for the application to finish starting. Errors are WorkspaceErrors.
  virtual Result<RunningApplication> launchApplication(
      const std::string& bundlePath, const LaunchConfiguration& configuration) = 0;
  // The application most recently launched or brought to the front by this workspace.
  // This host has no window system to ask, so only the workspace's own doing counts.
  virtual std::optional<RunningApplication> frontmostApplication() const = 0;
  // Asks every running application of the user whose bundle identifier is
  // `bundleIdentifier` to quit, and answers how many were asked. The calling process
  // is never among them: it ends through its Application.
  virtual std::size_t terminateApplications(const std::string& bundleIdentifier) = 0;
  // The process with this id; nothing when there is none, or its executable cannot be
  // read (a process of another user).
  virtual std::optional<RunningApplication> runningApplication(pid_t processIdentifier) const = 0;
  // Hands the URL to the default handler, when UrlSchemePolicy allows it; a refused URL
  // is logged and dropped. Nothing means the handler was started.
  virtual OptionalError openUrl(const std::string& url) = 0;
  // Where the workspace's notifications (the machine sleeping and waking) are posted.
  virtual NotificationCenter& notificationCenter() = 0;
};

}  // namespace platform
