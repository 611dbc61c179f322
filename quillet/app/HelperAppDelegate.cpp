/*
 * Runs the agent process's application life cycle and the status menu's commands. At launch it
 * reuses or builds the published ServiceContainer, routes AgentLog through it, and caches its
 * suite defaults and XPC listener under `mutex_`. It then either runs a command-line mode that
 * prints one line and exits, or wires the menu bar, URL proxy, listener, remote-configuration
 * observer, controller callbacks and first-run tutorial. Every termination path ends a connected
 * VPN first, then flushes the telemetry client before replying or exiting. Launch helpers refuse
 * to run as root and find the main application four folders above the agent bundle.
 */
#include "quillet/app/HelperAppDelegate.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/runtime/EscapedText.h"
#include "platform/runtime/Fatal.h"
#include "platform/workspace/ApplicationBundle.h"
#include "platform/workspace/DetachedProcess.h"
#include "quillet/app/YpmQuery.h"
#include "quillet/contracts/HelperAppDelegateReference.h"
#include "quillet/core/AgentLog.h"

namespace quillet::app {
namespace {

constexpr const char* kTutorialDisplayedKey = "tutorialDisplayed";
// Suite-defaults key read both by runFirstRunSteps, to delay the tutorial, and by
// installationType; it is matched exactly as spelled here.
constexpr const char* kStandaloneInstallationKey = "standanloneInstallation";
// Looked up twice: first in the bundle's info dictionary, then in the suite defaults.
constexpr const char* kDebugYpmKey = "DebugYPM";
// The command-line modes' arguments.
constexpr std::string_view kYpmQueryMode = "ypmQuery";
// asksCommandLineMode and hasArgument compare whole arguments, so "--vpnname" or "vpnname=1"
// select no mode.
constexpr std::string_view kVpnNameMode = "vpnname";

// The log functions write through the composition root once it is published.
class ContainerLogTarget final : public AgentLogTarget {
 public:
  // Logging before the composition root exists, or after it is gone, is dropped silently, because
  // lock() then yields null.
  explicit ContainerLogTarget(std::weak_ptr<ServiceContainer> container)
      : container_(std::move(container)) {}
  void log(const std::string& text) override {
    if (const auto container = container_.lock()) container->log(text);
  }
  void logInfo(const std::string& text) override {
    if (const auto container = container_.lock()) container->logInfo(text);
  }

 private:
  // Weak, so the published log target never extends the composition root's life.
  const std::weak_ptr<ServiceContainer> container_;
};

// Renders one argument per indented line for the launch-failure log: {"-a", "b"} gives "(\n
// -a,\n    b\n)", and an empty list gives "()".
std::string describeArguments(const std::vector<std::string>& arguments) {
  std::string text = "(";
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    text += (index == 0 ? "\n    " : ",\n    ") + arguments[index];
  }
  return text + (arguments.empty() ? ")" : "\n)");
}

// Builds the PropertyValue arrays that refuseLaunchAsRoot stores in the error's userInfo.
platform::PropertyValue::Array toArray(const std::vector<std::string>& texts) {
  platform::PropertyValue::Array array;
  for (const auto& text : texts) array.emplace_back(text);
  return array;
}

void writeToStandardOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed at once because the modes end through exitProcess, which runs no static destructors
  // that would flush stdout later.
  std::fflush(stdout);
}

// Other threads still run when a mode or a termination path ends the process, so no
// static destructor may run under them.
void exitProcess(int status) { platform::exitImmediately(status); }

}  // namespace

// The constructor is private, so this is the only way to build the delegate, and `new` stands in
// for make_shared. Empty hooks fall back to the process's stdout and immediate exit. Either
// mainQueue or application must be given, because the constructor reads the main queue's clock.
std::shared_ptr<HelperAppDelegate> HelperAppDelegate::create(Dependencies dependencies) {
  if (!dependencies.writeStandardOutput) dependencies.writeStandardOutput = writeToStandardOutput;
  if (!dependencies.exit) dependencies.exit = exitProcess;
  if (!dependencies.mainQueue && dependencies.application) {
    dependencies.mainQueue = dependencies.application->mainQueue();
  }
  std::shared_ptr<HelperAppDelegate> delegate(new HelperAppDelegate(std::move(dependencies)));
  // Registers the process-wide shared instance before any caller can receive it.
  HelperAppDelegateReference::set(delegate);
  return delegate;
}

HelperAppDelegate::HelperAppDelegate(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      taskQueue_(platform::DispatchQueue::create("", dependencies_.mainQueue->clock())) {}

HelperAppDelegate::~HelperAppDelegate() = default;

// Launch

void HelperAppDelegate::applicationDidFinishLaunching(const platform::Notification&) {
  // A composition root already published is reused; only when none exists is one built and
  // published.
  auto container = ServiceContainer::published();
  if (!container) {
    container = dependencies_.makeContainer();
    ServiceContainer::publish(container);
  }
  // The log target is published before checkConsistency, so its "not found" message reaches the
  // container.
  publishAgentLogTarget(std::make_shared<ContainerLogTarget>(container));
  {
    std::lock_guard lock(mutex_);
    container_ = container;
  }

  checkConsistency();

  {
    std::lock_guard lock(mutex_);
    // Cached before scheduleDebugCrash and the modes, which read them through the locked
    // accessors.
    suiteDefaults_ = container->suiteDefaults();
    xpcListener_ = container->xpcListener();
  }

  // Scheduled before the mode checks, so the debug crash hook also applies to a command-line run.
  scheduleDebugCrash();

  // Both modes return here, before the menu bar, listener or observers are set up; they end the
  // process through dependencies_.exit.
  if (hasArgument(kYpmQueryMode)) {
    printYpmQueryAndTerminate(container);
    return;
  }
  if (hasArgument(kVpnNameMode)) {
    printVpnNameAndTerminate(container);
    return;
  }

  const platform::PropertyValue* bundleDebug =
      dependencies_.bundle ? dependencies_.bundle->objectForInfoDictionaryKey(kDebugYpmKey)
                           : nullptr;
  // A true bundle value wins. A false or missing one falls through to the suite defaults, and
  // without defaults debugYPM_ stays false.
  if (bundleDebug && bundleDebug->asBool().value_or(false)) {
    debugYPM_ = true;
  } else if (const auto defaults = suiteDefaults()) {
    debugYPM_ = defaults->boolForKey(kDebugYpmKey).value_or(false);
  }

  if (const auto& controller = dependencies_.statusBarController) {
    // Passed as a weak reference, so the controller never keeps the delegate alive.
    controller->setDelegate(weak_from_this());
    controller->setHlcManagerv4(container->hlcManagerv4());
    controller->setSuiteDefaults(suiteDefaults());
    if (const auto transitions = container->vpnSessionManagerTransitions()) {
      transitions->setStatusBarController(controller);
    }
  }

  logVersion(*container);
  setupURLProxy();

  const auto listener = xpcListener();
  // Resumed only after the collaborators above are cached and wired.
  if (listener) listener->resume();
  if (const auto center = container->userNotificationCenter()) {
    center->removeAllDeliveredNotifications();
  }
  // The service client was made with the composition root, whose first ping opened the
  // daemon's socket: nothing is left to take here.

  if (const auto rules = container->connectionRules()) rules->setDelegate(weak_from_this());

  // Observed on the main queue through a weak self, so the registration never keeps the delegate
  // alive after its owner drops it.
  herrikObservation_ = dependencies_.notificationCenter->addObserver(
      std::string(Herrik::propertiesUpdatedNotification()),
      [weak = weak_from_this()](const platform::Notification&) {
        if (const auto self = weak.lock()) self->herrikConfigurationChanged();
      },
      dependencies_.mainQueue);

  wireControllerCallbacks(container);

  if (const auto tracker = container->wifiTracker()) tracker->updateSSIDs();

  // Runs last, after the listener it may notify through openTutorial is resumed.
  runFirstRunSteps(container);
}

void HelperAppDelegate::checkConsistency() {
  const auto& path = dependencies_.executablePath;
  std::error_code error;
  // Uses the non-throwing exists(); a filesystem error counts as missing. "Trash" matches as a
  // substring anywhere in the path, so any folder name containing it also fails the check.
  if (path && path->find("Trash") == std::string::npos && std::filesystem::exists(*path, error)) {
    return;
  }
  AgentLog("Application executable \"%s\" not found", path ? path->c_str() : "(null)");
  if (dependencies_.application) dependencies_.application->terminate();
}

void HelperAppDelegate::setupURLProxy() {
  const auto host =
      dependencies_.bundle ? dependencies_.bundle->infoString("ResourcesBaseUrl") : std::nullopt;
  // Without the info key or a proxy, no mapping is made; the mapping's result is ignored.
  if (!host || !dependencies_.urlProxy) return;
  (void)dependencies_.urlProxy->addMappingFromBaseUrl("https://" + *host,
                                                      dependencies_.bundle->resourcePath());
}

void HelperAppDelegate::scheduleDebugCrash() {
  const auto defaults = suiteDefaults();
  // Development hook: with "helperDebugCrashAfter" set, the process deliberately aborts after that
  // many seconds.
  const auto seconds = defaults ? defaults->doubleForKey("helperDebugCrashAfter") : std::nullopt;
  if (!seconds || !std::isfinite(*seconds)) return;
  // A negative value becomes 0 (fires on the next turn) and fractions are truncated: 2.7 fires
  // after 2 s. NaN and infinity were rejected above.
  const auto whole = std::chrono::seconds(static_cast<std::int64_t>(std::max(0.0, *seconds)));
  dependencies_.mainQueue->after(whole, [] { platform::fatal("DebugCrash"); });
}

// Static, so main can test the arguments before the delegate exists.
bool HelperAppDelegate::asksCommandLineMode(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
    return argument == kYpmQueryMode || argument == kVpnNameMode;
  });
}

bool HelperAppDelegate::hasArgument(std::string_view argument) const {
  for (const auto& given : dependencies_.arguments) {
    if (given == argument) return true;
  }
  return false;
}

void HelperAppDelegate::printYpmQueryAndTerminate(
    const std::shared_ptr<ServiceContainer>& container) {
  const auto ypmUrl = container->ypmUrl();
  // Captures copies of the two hooks rather than `this`, so the callback does not depend on the
  // delegate.
  const auto print = [write = dependencies_.writeStandardOutput, exit = dependencies_.exit](
                         std::optional<std::string> url, platform::OptionalError error) {
    if (url) {
      write(YpmQuery::line(*url));
    } else {
      AgentLog("Failed to obtain YPM URL query to be printed to stdout: %s",
               error ? error->fullDescription().c_str() : "(null)");
    }
    // Exits with status 0 whether or not a URL was obtained; only the log records the failure.
    exit(0);
  };
  // With no YPM service, the failure branch runs directly and the process exits without printing.
  if (!ypmUrl) {
    print(std::nullopt, std::nullopt);
    return;
  }
  ypmUrl->bannerURL(print);
}

void HelperAppDelegate::printVpnNameAndTerminate(
    const std::shared_ptr<ServiceContainer>& container) {
  const auto manager = container->hlcManagerv4();
  const auto name = manager ? manager->persistedVpnName() : std::nullopt;
  // The stored name may hold anything; a terminal must only show it. A script reads the
  // name from here, so a backslash in it stays as it is.
  dependencies_.writeStandardOutput(
      "vpnname:" + platform::escapedText(name.value_or(""), platform::Backslash::kept));
  // A missing manager or name still prints "vpnname:" with nothing after it and exits 0.
  dependencies_.exit(0);
}

void HelperAppDelegate::logVersion(const ServiceContainer& container) const {
  // An update logs both versions; otherwise it logs the running version, marked when this is the
  // first run after installation.
  if (container.updatedSinceLastRun()) {
    AgentLog("Product updated from version %s(%s) to version %s(%s)",
             container.lastRunBundleShortVersion().value_or("(null)").c_str(),
             container.lastRunBundleBuild().value_or("(null)").c_str(),
             container.bundleShortVersion().c_str(), container.bundleBuild().c_str());
    return;
  }
  AgentLog("Running version %s(%s)%s", container.bundleShortVersion().c_str(),
           container.bundleBuild().c_str(),
           container.firstRunAfterInstallation() ? ", first run after installation" : "");
}

void HelperAppDelegate::wireControllerCallbacks(
    const std::shared_ptr<ServiceContainer>& container) {
  const auto manager = container->hlcManagerv4();
  if (!manager) return;
  // The controller client calls these on its own thread; the listener hands the
  // deliveries to its notification queue.
  std::weak_ptr<XpcListener> listener = xpcListener();
  manager->setOnLocationListUpdate([listener](std::shared_ptr<const HLCLocationList> list) {
    const auto target = listener.lock();
    if (!list || !target) return;
    // The list's dictionary is copied into the closure so the notification does not hold the list
    // itself.
    target->notify([dictionary = list->dictionary()](HelperAppNotification& proxy) {
      proxy.locationListRefreshed(dictionary);
    });
  });
  manager->setOnRecommendedLocationsInvalidation([listener] {
    if (const auto target = listener.lock()) {
      target->notify([](HelperAppNotification& proxy) { proxy.recommendedLocationsInvalidated(); });
    }
  });
}

void HelperAppDelegate::runFirstRunSteps(const std::shared_ptr<ServiceContainer>& container) {
  // Only on the first run after installation; the migration runs even when the tutorial is turned
  // off below.
  if (!container->firstRunAfterInstallation()) return;
  if (const auto migrator = container->vyrV3Migrator()) migrator->attemptMigration();
  const auto defaults = suiteDefaults();
  // "installMode" set to "notutorial" skips the tutorial; a missing key does not.
  if (defaults && defaults->stringForKey("installMode") == "notutorial") return;
  const bool standalone =
      defaults && defaults->boolForKey(kStandaloneInstallationKey).value_or(false);
  auto open = [weak = weak_from_this()] {
    // Sent as `none`, so openTutorial still checks that it was never shown.
    if (const auto self = weak.lock()) self->openTutorial(TutorialSender::none);
  };
  if (standalone) {
    // Standalone waits 7 s; otherwise, including when there are no defaults, it opens on the next
    // main-queue turn.
    dependencies_.mainQueue->after(kStandaloneTutorialDelay, std::move(open));
  } else {
    dependencies_.mainQueue->async(std::move(open));
  }
}

// Termination

bool HelperAppDelegate::vpnConnected() const {
  const auto container = serviceContainer();
  const auto connection = container ? container->vpnConnection() : nullptr;
  // False when there is no container or no connection.
  return connection && connection->connected().value();
}

void HelperAppDelegate::disconnectThen(std::function<void()> finalStep) {
  const auto container = serviceContainer();
  const auto sessionManager = container ? container->vpnSessionManager() : nullptr;
  if (!vpnConnected() || !sessionManager) {
    // When not connected, finalStep runs at once, inside this call and on the caller's thread.
    finalStep();
    return;
  }
  sessionManager->disconnectWithReason(
      kQuitDisconnectReason,
      [mainQueue = dependencies_.mainQueue, finalStep = std::move(finalStep)](
          const platform::OptionalError&) { mainQueue->async(finalStep); });
}

void HelperAppDelegate::prepareForTerminate(std::function<void()> completion) {
  const auto container = serviceContainer();
  // Everything is captured by value, so the step works without touching the delegate.
  auto finalStep = [pemmit = container ? container->pemmitClient() : nullptr,
                    mainQueue = dependencies_.mainQueue, exit = dependencies_.exit,
                    defaults = suiteDefaults(), completion = std::move(completion)] {
    std::function<void()> flushed = [completion] {
      if (completion) completion();
    };
    if (pemmit) {
      // completion runs only once the telemetry flush calls back, or at once without a telemetry
      // client.
      pemmit->flush(std::move(flushed));
    } else {
      flushed();
    }
    // The exit is timed from when finalStep starts and does not wait for the flush: after 10 s the
    // process ends regardless.
    mainQueue->after(kPrepareForTerminateExitDelay, [exit, defaults] {
      // The process ends without destroying the suite: what it could not write yet
      // is written now.
      if (defaults) defaults->synchronize();
      exit(0);
    });
  };
  disconnectThen(std::move(finalStep));
}

platform::TerminateReply HelperAppDelegate::applicationShouldTerminate(
    platform::Application& application) {
  const auto container = serviceContainer();
  auto finalStep = [pemmit = container ? container->pemmitClient() : nullptr,
                    weakApplication = application.weak_from_this()] {
    auto reply = [weakApplication] {
      // The application queues its reply on its main queue.
      if (const auto target = weakApplication.lock())
        target->replyToApplicationShouldTerminate(true);
    };
    if (pemmit) {
      pemmit->flush(std::move(reply));
    } else {
      reply();
    }
  };
  disconnectThen(std::move(finalStep));
  // The application waits for replyToApplicationShouldTerminate instead of ending now.
  return platform::TerminateReply::later;
}

void HelperAppDelegate::applicationWillTerminate(const platform::Notification&) {
  {
    std::lock_guard lock(mutex_);
    // Dropping the listener makes the weak captures in wireControllerCallbacks and openTutorial
    // fail, so no notification is sent after this point.
    xpcListener_.reset();
  }
  // The process ends without destroying the suite: what it could not write yet is
  // written now.
  if (const auto defaults = suiteDefaults()) defaults->synchronize();
}

// Runs on quitQueue_. If the main bundle or its identifier cannot be read, only the agent itself
// is terminated.
void HelperAppDelegate::quitSequence() {
  const std::string path = mainAppPath();
  if (const auto bundle = platform::ApplicationBundle::load(path)) {
    if (const auto identifier = bundle->bundleIdentifier()) {
      dependencies_.workspace->terminateApplications(*identifier);
    }
  }
  if (dependencies_.application) dependencies_.application->terminate();
}

// The main application

std::string HelperAppDelegate::mainAppPath() const {
  return mainAppPathOf(dependencies_.bundle ? dependencies_.bundle->bundlePath() : std::string());
}

std::string HelperAppDelegate::mainAppPathOf(const std::string& agentBundlePath) {
  std::filesystem::path path = agentBundlePath;
  // A trailing separator leaves an empty filename; it is stripped first so it does not count as
  // one of the four levels.
  if (!path.has_filename()) path = path.parent_path();
  // "/X/Main.app/Contents/Library/LoginItems/Agent.app" loses Agent.app, LoginItems, Library and
  // Contents, leaving "/X/Main.app". An empty input stays empty.
  for (int level = 0; level < 4; ++level) path = path.parent_path();
  return path.string();
}

platform::OptionalError HelperAppDelegate::refuseLaunchAsRoot(
    std::string_view method, const std::vector<std::string>* arguments) const {
  if (!dependencies_.runsAsRoot) return std::nullopt;
  // Returned as a POSIX EPERM error. userInfo records the calling method, the agent's own
  // arguments and, when given, the requested ones.
  platform::Error error{platform::Error::kPosixDomain, EPERM, "Launching main app as root"};
  error.userInfo["method"] = platform::PropertyValue(std::string(method));
  error.userInfo["processArguments"] = platform::PropertyValue(toArray(dependencies_.arguments));
  if (arguments) error.userInfo["arguments"] = platform::PropertyValue(toArray(*arguments));
  AgentLog("Launching main app as root (%s)", std::string(method).c_str());
  return error;
}

platform::OptionalError HelperAppDelegate::launchMainApp() {
  if (auto refused = refuseLaunchAsRoot("launchMainApp:", nullptr)) return refused;
  const auto listener = xpcListener();
  // When the main application is already connected in foreground mode, it is activated with
  // default options instead of starting a new instance; a failure here is not logged.
  if (listener && listener->mainAppInForegroundModeConnected()) {
    // Launching a running application brings it to the front.
    auto launched = dependencies_.workspace->launchApplication(mainAppPath(), {});
    if (!launched) return launched.error();
    return std::nullopt;
  }
  return launchMainApp(true, {});
}

platform::OptionalError HelperAppDelegate::launchMainApp(
    bool newInstance, const std::vector<std::string>& arguments) {
  if (auto refused = refuseLaunchAsRoot("launchMainApp:arguments:", &arguments)) return refused;
  auto launched =
      dependencies_.workspace->launchApplication(mainAppPath(), {newInstance, arguments});
  if (launched) return std::nullopt;
  AgentLog("Failed to launch main application with arguments %s",
           describeArguments(arguments).c_str());
  return launched.error();
}

const platform::Result<std::string>& HelperAppDelegate::mainAppExecutable() {
  // The lookup runs once. A failure, ENOENT when the bundle cannot be loaded, is cached too and
  // never retried.
  executableOnce_.run([this] {
    const auto bundle = platform::ApplicationBundle::load(mainAppPath());
    mainAppExecutable_.emplace(bundle
                                   ? bundle->executablePath()
                                   : platform::Result<std::string>(platform::Error::posix(ENOENT)));
  });
  // The reference stays valid for the delegate's lifetime because the cache is written once and
  // never cleared.
  return *mainAppExecutable_;
}

platform::OptionalError HelperAppDelegate::launchMainAppAsTaskWithArguments(
    const std::vector<std::string>& arguments, LaunchCompletion completion,
    TerminationHandler onTermination) {
  if (auto refused = refuseLaunchAsRoot(
          "launchMainAppAsTaskWithArguments:completion:onTermination:", &arguments)) {
    return refused;
  }
  const auto& executable = mainAppExecutable();
  // Root refusal and a missing executable are reported synchronously; failures in the process
  // start itself are not returned.
  if (!executable) return executable.error();
  taskQueue_->async([path = executable.value(), arguments, completion = std::move(completion),
                     onTermination = std::move(onTermination)] {
    // Runs on taskQueue_. A failed start is dropped, and completion runs only on success.
    auto started = platform::startDetachedProcess(path, arguments, onTermination);
    if (started && completion) completion(started.value());
  });
  return std::nullopt;
}

void HelperAppDelegate::openMainAppWithHash(const std::optional<std::string>& hash) {
  if (const auto listener = xpcListener()) {
    listener->launchMainAppAndNotify([hash](HelperAppNotification& proxy) {
      // Without a hash, the main application is still launched and notified, with nothing set.
      if (hash) proxy.setLocationHashForMainWindow(*hash);
    });
  }
}

// Forwards to openPreferencesWithHash with no hash, so that path still records the click.
void HelperAppDelegate::openPreferences() { openPreferencesWithHash(std::nullopt); }

void HelperAppDelegate::openPreferencesWithHash(const std::optional<std::string>& hash) {
  trackClick("OpenSettings", std::nullopt);
  if (const auto listener = xpcListener()) {
    listener->launchMainAppAndNotify(
        [hash](HelperAppNotification& proxy) { proxy.openPreferencesWithHash(hash); });
  }
}

void HelperAppDelegate::loginAccount() {
  trackClick("OpenAccount", std::nullopt);
  const auto scheme =
      dependencies_.bundle ? dependencies_.bundle->infoString("MainAppScheme") : std::nullopt;
  if (!scheme) return;
  (void)dependencies_.workspace->openUrl(*scheme + "://loginAccount");
}

bool HelperAppDelegate::performAction(const std::string& action, platform::appkit::ActionSender&) {
  // Any other action is reported as not handled.
  if (action != "loginAccount:") return false;
  loginAccount();
  return true;
}

void HelperAppDelegate::optimalLocationRefreshCache() {
  // A refresh while connected is skipped and only logged.
  if (vpnConnected()) {
    AgentLogInfo("Connected to VPN, skipping optimal location refresh");
    return;
  }
  const auto container = serviceContainer();
  if (const auto manager = container ? container->hlcManagerv4() : nullptr) {
    manager->optimalLocationsRefreshCache();
  }
}

// Menu actions

void HelperAppDelegate::trackClick(std::string category, std::optional<std::string> label) const {
  const auto container = serviceContainer();
  // Without a container or telemetry client, the click is not recorded.
  if (const auto pemmit = container ? container->pemmitClient() : nullptr) {
    pemmit->trackClickActivityAction("Click", std::move(category), std::move(label), "MenuBar");
  }
}

void HelperAppDelegate::statusBarConnect() {
  trackClick("Connect", "Connect");
  const auto container = serviceContainer();
  if (const auto session = container ? container->vpnSessionManager() : nullptr) {
    session->connectWithReason(kMenuReason, [](const platform::OptionalError&) {});
  }
}

void HelperAppDelegate::statusBarQuickAccessWithLocation(
    std::shared_ptr<const HLCLocation> location, std::string source) {
  // The caller's source becomes the click category, and the location's key becomes its label when
  // there is a location.
  trackClick(std::move(source), location ? std::optional(location->key) : std::nullopt);
  const auto container = serviceContainer();
  if (const auto session = container ? container->vpnSessionManager() : nullptr) {
    session->changeLocationWithReason(kMenuReason, std::move(location),
                                      [](const platform::OptionalError&) {});
  }
}

void HelperAppDelegate::statusBarDisconnect() {
  trackClick("Connect", "Disconnect");
  const auto container = serviceContainer();
  if (const auto session = container ? container->vpnSessionManager() : nullptr) {
    session->disconnectWithReason(kMenuReason, [](const platform::OptionalError&) {});
  }
}

void HelperAppDelegate::statusBarMenuWillOpen() {
  trackClick("OpenMenu", std::nullopt);
  // `menu` opens it only while never shown, so later menu openings do nothing.
  if (shouldOpenTutorial()) openTutorial(TutorialSender::menu);
}

void HelperAppDelegate::statusBarOpenABTestsDebugWindow() {
  const auto container = serviceContainer();
  if (const auto controller = container ? container->abTestsDebugController() : nullptr) {
    controller->orderWindowFrontRegardless();
  }
}

void HelperAppDelegate::statusBarOpenMainAppWindow() {
  trackClick("OpenUI", std::nullopt);
  (void)launchMainApp();
}

void HelperAppDelegate::statusBarManageFavorites() {
  trackClick("OpenFavorites", std::nullopt);
  if (const auto listener = xpcListener()) {
    listener->launchMainAppAndNotify([](HelperAppNotification& proxy) { proxy.manageFavorites(); });
  }
}

void HelperAppDelegate::statusBarOpenPreferences() { openPreferences(); }

void HelperAppDelegate::statusBarQuit() {
  trackClick("Quit", std::nullopt);
  // Created lazily on the first quit; touched only on the main queue, so it needs no lock.
  if (!quitQueue_) quitQueue_ = platform::DispatchQueue::create("statusBarQuit");
  quitQueue_->async([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->quitSequence();
  });
}

void HelperAppDelegate::statusBarChangeIpAddress() {
  trackClick("ChangeIP", std::nullopt);
  // Checked here so a request while disconnected is logged and nothing else happens.
  if (!vpnConnected()) {
    AgentLog("Requested IP address change when not connected, skipping");
    return;
  }
  const auto container = serviceContainer();
  if (const auto session = container ? container->vpnSessionManager() : nullptr) {
    // The same reason code is passed for both the disconnect and the change.
    session->changeIpAddressWithDisconnectReason(kMenuChangeIpReason, kMenuChangeIpReason,
                                                 [](const platform::OptionalError&) {});
  }
}

void HelperAppDelegate::statusBarOpenSpeedTest() {
  trackClick("OpenSpeedTest", std::nullopt);
  if (const auto listener = xpcListener()) {
    listener->launchMainAppAndNotify([](HelperAppNotification& proxy) { proxy.openSpeedTest(); });
  }
}

// Remote configuration and tutorial

void HelperAppDelegate::herrikConfigurationChanged() {
  const auto container = serviceContainer();
  const auto herrik = container ? container->herrik() : nullptr;
  const auto crashReporter = container ? container->crashReporter() : nullptr;
  // Any level missing or of the wrong type below leaves the crash reporter unchanged.
  if (!herrik || !crashReporter) return;
  const auto common = herrik->commonSection();
  if (!common) return;
  const auto entry = common->find(kCrashReportingConfigurationKey);
  const auto* settings = entry == common->end() ? nullptr : entry->second.asDictionary();
  if (!settings) return;
  const auto enabled = settings->find("enabled");
  const auto value = enabled == settings->end() ? std::nullopt : enabled->second.asBool();
  if (!value) return;
  // "enabled": false means disabled = true.
  const bool disabled = !*value;
  // Only an actual change is applied and forwarded, so repeated configuration updates stay silent.
  if (crashReporter->disabledByRemoteConfiguration() == disabled) return;
  crashReporter->setDisabledByRemoteConfiguration(disabled);
  if (const auto listener = xpcListener()) {
    listener->notify([disabled](HelperAppNotification& proxy) {
      proxy.setCrashReporterDisabledByRemoteConfiguration(disabled);
    });
  }
}

bool HelperAppDelegate::shouldOpenTutorial() const {
  const auto defaults = suiteDefaults();
  // Without suite defaults, the tutorial never opens automatically.
  if (!defaults) return false;
  defaults->synchronize();
  // A missing flag counts as not yet displayed.
  return !defaults->boolForKey(kTutorialDisplayedKey).value_or(false);
}

void HelperAppDelegate::openTutorial(TutorialSender sender) {
  // `menuItem` opens the tutorial every time; any other sender needs the flag unset.
  if (sender != TutorialSender::menuItem && !shouldOpenTutorial()) return;
  const auto defaults = suiteDefaults();
  if (defaults) {
    // The flag is set before the URL is fetched, so a failed fetch or missing YPM service still
    // counts as shown.
    defaults->setObject(platform::PropertyValue(true), kTutorialDisplayedKey);
    defaults->synchronize();
  }
  const auto container = serviceContainer();
  const auto ypmUrl = container ? container->ypmUrl() : nullptr;
  if (!ypmUrl) return;
  std::weak_ptr<XpcListener> listener = xpcListener();
  ypmUrl->tutorialURL([listener](std::optional<std::string> url, platform::OptionalError) {
    const auto target = listener.lock();
    // No URL or no listener means the tutorial is silently not shown.
    if (!url || !target) return;
    target->notifyYpm(*url, true, true, [](bool, std::int64_t, const platform::OptionalError&) {});
  });
}

// Accessors

std::int32_t HelperAppDelegate::installationType() const {
  const auto defaults = suiteDefaults();
  // 1 for a standalone installation, otherwise 0, including when there are no defaults.
  return defaults && defaults->boolForKey(kStandaloneInstallationKey).value_or(false) ? 1 : 0;
}

bool HelperAppDelegate::logDebug() const {
  const auto defaults = suiteDefaults();
  // The "LogDebug" switch or the YPM debug flag turns on debug logging.
  if (defaults && defaults->boolForKey("LogDebug").value_or(false)) return true;
  return debugYPM();
}

std::optional<platform::PropertyValue> HelperAppDelegate::ppiId() const {
  const auto defaults = suiteDefaults();
  return defaults ? defaults->objectForKey("ppiId") : std::nullopt;
}

std::shared_ptr<StatusBarController> HelperAppDelegate::statusBarController() const {
  return dependencies_.statusBarController;
}

std::shared_ptr<ServiceContainer> HelperAppDelegate::serviceContainer() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller keeps the object alive even if termination
  // resets the member.
  return container_;
}

std::shared_ptr<XpcListener> HelperAppDelegate::xpcListener() const {
  std::lock_guard lock(mutex_);
  return xpcListener_;
}

std::shared_ptr<platform::UserDefaults> HelperAppDelegate::suiteDefaults() const {
  std::lock_guard lock(mutex_);
  return suiteDefaults_;
}

}  // namespace quillet::app
