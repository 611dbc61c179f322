#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "bench/agent_startup/LaunchedProcess.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace bench {

// A temporary root with a home of its own, made the root and home of every program this
// process starts. The user's runtime folder and session bus are hidden from them, so the
// agent's service folder lies in that home and nothing reaches the user's desktop.
// install() lays the built product out there and starts the daemon, once.
class ProductRoot {
 public:
  // `installer` is run as `installer <root> <buildDir> --demo`.
  ProductRoot(std::string installer, std::string buildDir);
  ProductRoot(const ProductRoot&) = delete;
  ProductRoot& operator=(const ProductRoot&) = delete;

  // The socket path of the user's service `serviceName`, or empty when the service
  // folder cannot be made.
  std::string serviceSocketPath(const std::string& serviceName) const;

  // True when the product is installed and the daemon serves; else installError() says
  // what failed. Tried once.
  bool install();
  const std::string& installError() const { return installError_; }
  std::string agentExecutable() const;
  // Where the programs started under this root write their output.
  std::string outputFile() const { return root_ / "programs.log"; }
  // The end of outputFile(), for a report of what went wrong.
  std::string lastOutput() const;
  pid_t daemonPid() const { return daemon_ ? daemon_->pid() : -1; }

 private:
  const std::string installer_;
  const std::string buildDir_;
  platform::testing::TemporaryRoot root_{{.withHome = true}};
  platform::testing::ScopedEnvironment noRuntimeFolder_{"XDG_RUNTIME_DIR", std::nullopt};
  platform::testing::ScopedEnvironment noSessionBus_{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  std::optional<bool> installed_;
  std::string installError_;
  std::optional<LaunchedProcess> daemon_;
};

}  // namespace bench
