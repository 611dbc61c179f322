/*
 * Implements the install step and its helpers. install() runs the installer into the temporary
 * root, then starts the daemon from that root with its output going to outputFile(). It then tries
 * the daemon's socket until a connection succeeds. The first outcome is cached in installed_, so
 * later calls return it without running anything again. Failures leave their reason in
 * installError_, with the end of the programs' output when the daemon does not serve.
 */
#include "bench/agent_startup/ProductRoot.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "bench/agent_startup/ServiceProbe.h"
#include "platform/runtime/ProcessRunner.h"
#include "platform/xpc/ServiceDirectory.h"

namespace bench {
namespace {

// Product paths are always passed through root_.resolve before use.
constexpr const char* kAgentExecutable =
    "/Applications/VYR! Tulnet.app/Contents/Library/LoginItems/Quillet.app/Contents/MacOS/Quillet";
constexpr const char* kDaemonExecutable = "/usr/sbin/warrend";
constexpr const char* kDaemonSocket = "/Library/Application Support/VyrTulnet/run/service.sock";
constexpr std::chrono::seconds kInstallLimit{120};
constexpr std::chrono::seconds kDaemonStartLimit{20};
// Error reports keep only the last this-many bytes of the output file.
constexpr std::size_t kReportedOutput = 2000;

}  // namespace

ProductRoot::ProductRoot(std::string installer, std::string buildDir)
    : installer_(std::move(installer)), buildDir_(std::move(buildDir)) {}

std::string ProductRoot::serviceSocketPath(const std::string& serviceName) const {
  auto path = platform::xpc::ServiceDirectory::socketPath(serviceName);
  return path ? path.take() : std::string();
}

std::string ProductRoot::agentExecutable() const { return root_.resolve(kAgentExecutable); }

std::string ProductRoot::lastOutput() const {
  std::ostringstream output;
  output << std::ifstream(outputFile()).rdbuf();
  const std::string text = output.str();
  // A 5000-byte log yields its bytes 3000 to 4999. A missing file reads as an empty string.
  return text.size() > kReportedOutput ? text.substr(text.size() - kReportedOutput) : text;
}

bool ProductRoot::install() {
  if (installed_) return *installed_;
  // Set to false before any work, so a failure at any later step is cached and not retried.
  installed_ = false;
  const auto result =
      platform::ProcessRunner().run(installer_, {root_.path(), buildDir_, "--demo"}, kInstallLimit,
                                    platform::ProcessRunner::Output::kCombined);
  if (!result.succeeded()) {
    installError_ = "installing the product failed: " +
                    (result.error ? result.error->description : result.output);
    return false;
  }
  // The daemon is started only after a successful install, with no arguments and its output in
  // outputFile(), so lastOutput() can show what it wrote.
  daemon_.emplace(root_.resolve(kDaemonExecutable), std::vector<std::string>{}, outputFile());
  const auto deadline = ServiceProbe::Clock::now() + kDaemonStartLimit;
  // Gives up when the daemon exits or kDaemonStartLimit passes, whichever comes first. Only
  // whether a connection was made is kept.
  if (!ServiceProbe::connectWhenListening(root_.resolve(kDaemonSocket), *daemon_, deadline)
           .valid()) {
    installError_ =
        "the daemon did not serve (" + daemon_->endDescription() + "); it wrote:\n" + lastOutput();
    return false;
  }
  installed_ = true;
  return true;
}

}  // namespace bench
