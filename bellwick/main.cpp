// Bellwick: the notification service of the main application. It serves the main
// application's connections on the user's service "Bellwick" until it is stopped.
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bellwick/CrashReportingStart.h"
#include "bellwick/ServiceDelegate.h"
#include "bellwick/SystemLogLogger.h"
#include "platform/frameworks/CrashReports/CrashReportManager.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/usernotifications/UserNotificationCenter.h"
#include "platform/xpc/Listener.h"
#include "quillet/xpc/PeerApproval.h"

namespace {

constexpr const char* kServiceName = "Bellwick";
constexpr const char* kAppGroup = "58QKT2ZV1M.com.trunex.osx.tulnet";
// The crash service's application identifier is a setting of the bundle, not code.
constexpr const char* kCrashIdentifierKey = "CrashReportingIdentifier";

std::optional<std::string> crashIdentifier(const platform::Bundle* bundle) {
  const auto* identifier =
      bundle ? bundle->objectForInfoDictionaryKey(kCrashIdentifierKey) : nullptr;
  if (identifier == nullptr || identifier->asString() == nullptr) return std::nullopt;
  return *identifier->asString();
}

}  // namespace

int main() {
  // Also on standard error, which the system keeps for the services it starts. Whoever
  // reads it may go away: a line written then must fail, not end the service.
  openlog("bellwick", LOG_PID | LOG_PERROR, LOG_USER);
  if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    syslog(LOG_ERR, "Could not ignore SIGPIPE");
    return 1;
  }
  // The listener's lines (its refusals) go where the service's own go.
  platform::Logger::setGlobal(
      std::make_shared<bellwick::SystemLogLogger>(platform::LogLevel::Info));
  // The agent keeps the crash-reporting switches in this group's settings.
  const auto defaults = platform::UserDefaults::create(kAppGroup);
  const auto bundle = platform::Bundle::main();
  if (bellwick::CrashReportingStart::startUnlessDisabled(
          *defaults, crashIdentifier(bundle.get()),
          *platform::frameworks::crashreports::CrashReportManager::shared())) {
    syslog(LOG_INFO, "Crash reporting started");
  }

  // The service sits inside the main application's bundle:
  // <main>.app/Contents/XPCServices/Bellwick.xpc.
  std::filesystem::path mainApp = bundle ? bundle->bundlePath() : std::string();
  mainApp = mainApp.parent_path().parent_path().parent_path();
  auto delegate = std::make_shared<bellwick::ServiceDelegate>(
      quillet::PeerApproval::forBundles(mainApp.string(), {}),
      platform::usernotifications::UserNotificationCenter::defaultCenter(),
      platform::Clock::system());

  const auto& mainQueue = platform::DispatchQueue::main();
  auto listener = platform::xpc::Listener::create(kServiceName, mainQueue);
  if (!listener) {
    syslog(LOG_ERR, "Cannot listen as %s [%s]", kServiceName,
           listener.error().fullDescription().c_str());
    return 1;
  }
  listener.value()->setDelegate(delegate);
  listener.value()->resume();
  mainQueue->run();
  return 0;
}
