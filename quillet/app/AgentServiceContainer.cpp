/*
 * Builds the agent's whole object graph once per process. The constructor reads required bundle
 * keys, sets up the suite defaults and logger, then creates each service in dependency order,
 * handing most of them the shared main queue, defaults, logger and identity. A missing or invalid
 * required key ends the process through platform::fatal, while a failed XPC listener or
 * distributed notification center is only logged and construction carries on without it. finish()
 * must run once a shared_ptr owns the container, because the request handler takes weak_from_this;
 * create pairs the two, and shared() keeps one container for the process. A few services are made
 * on first request under call_once.
 */
#include "quillet/app/AgentServiceContainer.h"

#include <unistd.h>

#include <iostream>
#include <utility>

#include "ledgra/LedgraSerializer.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/HeadlessWindowServer.h"
#include "platform/appkit/Screen.h"
#include "platform/distnotify/DistributedNotificationCenter.h"
#include "platform/frameworks/AccountCore/UnconfiguredAccountManager.h"
#include "platform/frameworks/IPInfo/ConfiguredIPInfoClient.h"
#include "platform/frameworks/NetworkDiagnostics/HostDiagnostics.h"
#include "platform/frameworks/OstikCore/OstikHeaderClient.h"
#include "platform/frameworks/OstikCore/OstikProtobufClient.h"
#include "platform/frameworks/OstikWire/OstikSerializer.h"
#include "platform/frameworks/SessionDirector/ConfiguredSessionDirectorClient.h"
#include "platform/frameworks/netutils/IcmpPinger.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Fatal.h"
#include "platform/runtime/Locale.h"
#include "platform/runtime/Paths.h"
#include "platform/sysinfo/SystemHostFacts.h"
#include "platform/webkit/CurlWebEngine.h"
#include "platform/webkit/Origin.h"
#include "platform/webkit/WebView.h"
#include "platform/workspace/LogindSleepWatcher.h"
#include "platform/workspace/SystemWorkspace.h"
#include "platform/xpc/Listener.h"
#include "quillet/app/HelperAppDelegate.h"
#include "quillet/app/HerrikMaker.h"
#include "quillet/app/HostWindowList.h"
#include "quillet/app/PanelAlert.h"
#include "quillet/app/PemmitClientSettings.h"
#include "quillet/app/VpnProbeMaker.h"
#include "quillet/app/WebViewPageView.h"
#include "quillet/channel/AccountSignInConfiguration.h"
#include "quillet/channel/AccountSignInService.h"
#include "quillet/channel/HLCManagerv4.h"
#include "quillet/channel/KillSwitch.h"
#include "quillet/channel/Service.h"
#include "quillet/channel/TicketPersistingService.h"
#include "quillet/channel/Updater.h"
#include "quillet/channel/VpnManagerProfile.h"
#include "quillet/contracts/HelperAppDelegateReference.h"
#include "quillet/core/CrashReporting.h"
#include "quillet/core/HerrikFactory.h"
#include "quillet/core/IdentityProviderDefaults.h"
#include "quillet/core/KeyStoreMaker.h"
#include "quillet/core/QMXClientFactory.h"
#include "quillet/core/StoreContext.h"
#include "quillet/core/VpnProbeFactory.h"
#include "quillet/messaging/MessagingTimeline.h"
#include "quillet/messaging/ToasterWindowController.h"
#include "quillet/messaging/TrustedPageOrigins.h"
#include "quillet/messaging/WebLocale.h"
#include "quillet/messaging/YPMActions.h"
#include "quillet/messaging/YPMURL.h"
#include "quillet/migration/VyrV3Migrator.h"
#include "quillet/network/CaptivePortalDetector.h"
#include "quillet/network/ConnectionRules.h"
#include "quillet/network/NetworkDiagnostics.h"
#include "quillet/network/SpeedTest.h"
#include "quillet/network/TrustedNetworks.h"
#include "quillet/network/VpnConnectionIpInfo.h"
#include "quillet/network/WiFiTracker.h"
#include "quillet/notifications/UserNotificationCenter.h"
#include "quillet/session/IpChangeScheduler.h"
#include "quillet/session/NetworkConnection.h"
#include "quillet/session/ReachabilityMonitor.h"
#include "quillet/session/TelemetryConnectionReports.h"
#include "quillet/session/VpnConnection.h"
#include "quillet/session/VpnSessionManager.h"
#include "quillet/session/VpnSessionManagerTransitions.h"
#include "quillet/session/WorkspacePowerManagement.h"
#include "quillet/telemetry/CorrelationId.h"
#include "quillet/telemetry/EventsCounter.h"
#include "quillet/ui/ABTestsDebugController.h"
#include "quillet/xpc/AgentXpcListener.h"
#include "quillet/xpc/MainAppRequests.h"
#include "quillet/xpc/PeerApproval.h"

namespace quillet {
namespace {

// Texts handed to platform::fatal; kProductVersionFailure covers any of the three keys userAgent
// needs.
constexpr const char* kSuiteNameFailure = "could not load suite name bundle info";
constexpr const char* kProductVersionFailure = "could not load bundle info product version";
constexpr const char* kProductRecordFailure = "could not load bundle info userAgentProduct";
constexpr const char* kHerrikFailure = "Herrik initialization failed";
// The messaging timeline's hidden view.
constexpr const char* kDecisionViewName = "Decision";

// Joins all three parts with dots, even zero ones: {13, 4, 1} gives "13.4.1" and {11, 0, 0} gives
// "11.0.0".
std::string fullSystemVersion(const platform::SystemVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.patch);
}

// Every version before 10.10 reports "10.9": {10, 9, 5} gives "10.9", {10, 10, 0} gives "10.10.0",
// and any major above 10, such as {11, 0, 0}, passes whatever its minor.
std::string systemVersionText(const platform::SystemVersion& version) {
  const bool atLeast1010 = version.major > 10 || (version.major == 10 && version.minor >= 10);
  return atLeast1010 ? fullSystemVersion(version) : "10.9";
}

// The text under `key` of the bundle's dictionary `dictionary`.
std::optional<std::string> dictionaryString(const platform::Bundle& bundle,
                                            std::string_view dictionary, std::string_view key) {
  // Empty when the bundle lacks the dictionary, the dictionary lacks the key, or the value is not
  // text; callers choose their own fallback.
  const auto* entries = bundle.objectForInfoDictionaryKey(dictionary);
  if (!entries) return std::nullopt;
  const auto* value = entries->find(key);
  if (!value || !value->asString()) return std::nullopt;
  return *value->asString();
}

// This machine's facts, with the headless window model as its window server.
std::shared_ptr<const platform::HostFacts> systemHost() {
  // Only the window server is replaced; the other sources keep their defaults.
  platform::SystemHostFacts::Sources sources;
  sources.windowServer = std::make_shared<platform::appkit::HeadlessWindowServer>();
  return std::make_shared<platform::SystemHostFacts>(std::move(sources));
}

// An absolute web address with a host: what the portal check can ask.
bool isWebAddress(const std::string& text) {
  // Only http and https pass: text Origin::of cannot parse, or any other scheme such as ftp, is
  // refused.
  const auto origin = platform::webkit::Origin::of(text);
  return origin && (origin->scheme == "http" || origin->scheme == "https");
}

}  // namespace

// echoLog counts only on the first call, which builds the container; later calls get the same
// container whatever they pass, and concurrent first calls wait on call_once for the one
// construction.
std::shared_ptr<AgentServiceContainer> AgentServiceContainer::shared(bool echoLog) {
  static std::once_flag once;
  static std::shared_ptr<AgentServiceContainer>* instance = nullptr;
  std::call_once(once, [echoLog] {
    // Never destroyed: services may still run on their queues while the process's
    // static objects are torn down.
    instance = new std::shared_ptr<AgentServiceContainer>(create(platform::Bundle::main(), [&] {
      // Only the delegate and the echo flag are set; host, main queue and pinger fall back to the
      // system ones in the constructor.
      Environment environment;
      environment.appDelegate = HelperAppDelegateReference::get();
      environment.echoLog = echoLog;
      return environment;
    }()));
  });
  return *instance;
}

std::shared_ptr<AgentServiceContainer> AgentServiceContainer::create(
    std::shared_ptr<const platform::Bundle> bundle, Environment environment) {
  // The Private tag keeps construction to this path, which then runs finish(), as that needs the
  // container already owned by a shared_ptr.
  auto container =
      std::make_shared<AgentServiceContainer>(Private{}, std::move(bundle), std::move(environment));
  container->finish();
  return container;
}

// systemVersion_ is read from host_, so host_ must be declared before it for the member
// initializers to run in this order.
AgentServiceContainer::AgentServiceContainer(Private,
                                             std::shared_ptr<const platform::Bundle> bundle,
                                             Environment environment)
    : bundle_(std::move(bundle)),
      host_(environment.host ? std::move(environment.host) : systemHost()),
      mainQueue_(environment.mainQueue ? std::move(environment.mainQueue)
                                       : platform::DispatchQueue::main()),
      appDelegate_(std::move(environment.appDelegate)),
      systemVersion_(host_->systemVersion()) {
  // Each requiredString ends the process when its key is missing, so construction either has every
  // required key or never returns.
  appGroup_ = requiredString("AppGroup", "could not load app group bundle info");

  // Without suite defaults the process stops, since the logging level and most services below read
  // them.
  suiteDefaults_ = platform::UserDefaults::create(suiteName());
  if (!suiteDefaults_) platform::fatal("could not initialize suite defaults");
  suiteDefaults_->synchronize();

  // A missing LogDebug counts as false, which gives Info logging.
  const bool logDebug = suiteDefaults_->boolForKey("LogDebug").value_or(false);
  // Made global at once, so anything created below that logs through the process-wide logger
  // reaches this one; with echoLog the lines also go to standard error.
  logger_ = std::make_shared<HlmLogger>(
      suiteName(), logDebug ? platform::LogLevel::Debug : platform::LogLevel::Info, kMaxLogSize,
      platform::Clock::system(), environment.echoLog ? &std::cerr : nullptr);
  platform::Logger::setGlobal(logger_);

  // The identity supplies the installation and hardware identifiers that telemetry and the key
  // store use below.
  identity_ = std::make_shared<IdentityProviderDefaults>(platform::paths::resolve(kAppSupportPath),
                                                         suiteDefaults_, logger_, *host_);

  crashReporter_ = core::CrashReporting::create(
      suiteDefaults_,
      requiredString("CrashReportingAppIdentifier",
                     "could not load crash reporting app identifier bundle info"),
      identity_, logger_, {bundle_->preferredLocalization(platform::Locale::preferredLanguages())});

  // Nothing keeps a URL-session configuration here, but composing the text is what stops
  // a bundle without its version or product keys at this point.
  (void)userAgent();

  bundleShortVersion_ = requiredString("CFBundleShortVersionString",
                                       "could not load bundle info CFBundleShortVersionString");
  bundleBuild_ = requiredString("CFBundleVersion", "could not load bundle info CFBundleVersion");
  // The flags returned here later decide whether the connection rules treat this run as the first
  // after installation or after an update.
  runFlags_ = recordRun(*suiteDefaults_, bundleShortVersion_, bundleBuild_);

  webLocale_ = messaging::WebLocale::fromEnvironment(bundle_.get());
  // Opening a trial ICMP socket tells which pinger this machine allows; the telemetry
  // client, the speed test and the probe share the answer.
  const platform::netutils::PingerFactory makePinger =
      environment.makePinger ? std::move(environment.makePinger)
                             : platform::netutils::IcmpPinger::factoryOrConnect();
  telemetry::PemmitClient::Services pemmitServices;
  pemmitServices.defaults = suiteDefaults_;
  pemmitServices.mainQueue = mainQueue_;
  pemmitServices.makePinger = makePinger;
  // makePemmitTracker is moved out of environment, so it must not be read from there again.
  pemmitServices.makeTracker = std::move(environment.makePemmitTracker);
  const auto pemmitClient = telemetry::PemmitClient::create(
      PemmitClientSettings::read(*bundle_, *host_, *webLocale_), std::move(pemmitServices),
      identity_->installationIdentifier().uuidString(),
      identity_->hardwareIdentifier().uuidString());
  // The local pemmitClient is kept as well so the configuration callback below can hold the client
  // only weakly.
  pemmitClient_ = pemmitClient;

  {
    const std::string detectionUrl = requiredString(
        "CaptiveDetectionURL", "Could not load captive portal detection URL bundle info");
    // Every later portal check would fail quietly until its deadline.
    if (!isWebAddress(detectionUrl)) {
      platform::fatal("Captive portal detection URL is not valid: " + detectionUrl);
    }
    captivePortal_ = std::make_shared<CaptivePortalDetector>(detectionUrl);
  }
  correlationId_ = std::make_shared<telemetry::CorrelationId>(identity_, suiteDefaults_);

  // The failure is written to the log before fatal so its reason stays in the log file.
  auto context = storeContextData();
  if (!context) {
    // The full description names the domain and code, which tell which seed file is bad.
    const std::string failure =
        "Could not retrieve store context: " + context.error().fullDescription();
    logger_->write(platform::LogLevel::Error, __func__, __FILE__, __LINE__, failure);
    platform::fatal(failure);
  }
  // take() moves the value out; context must not be used after this.
  sharedSecretContext_ = context.take();
  // Both QMX clients below receive this one key store, so keys written through one are seen by the
  // other.
  keyStore_ = makeKeyStore(appGroup_, *identity_, *logger_, sharedSecretContext_);

  // The false and true arguments pick production and test; both are built here, and the account
  // sign-in chooses between them later.
  qmxClientProduction_ = makeQMXClient(*identity_, logger_, keyStore_, false, *bundle_);
  qmxClientTest_ = makeQMXClient(*identity_, logger_, keyStore_, true, *bundle_);
  // This 30-second client is shared by the header client and the remote configuration.
  urlSessionClient30_ =
      std::make_shared<platform::urlsession::URLSessionClient>(std::chrono::seconds(30));
  {
    const auto product = bundle_->infoString("UserAgentProduct");
    if (!product) platform::fatal(kProductRecordFailure);
    // The version part joins short version and build: "2.3" and "456" give "2.3.456".
    ostikProduct_ = {*product, bundleShortVersion_ + "." + bundleBuild_};
  }
  using platform::frameworks::ostikcore::OstikHeaderClient;
  using platform::frameworks::ostikcore::OstikProtobufClient;
  using platform::frameworks::ostikwire::OstikSerializer;
  // Each protobuf client gets its own serializer but the same product record and logger.
  ostikQMXClientProduction_ = std::make_shared<OstikProtobufClient>(
      qmxClientProduction_, std::make_shared<OstikSerializer>(logger_), ostikProduct_, logger_);
  ostikQMXClientTest_ = std::make_shared<OstikProtobufClient>(
      qmxClientTest_, std::make_shared<OstikSerializer>(logger_), ostikProduct_, logger_);
  ostikHeaderClient_ =
      std::make_shared<OstikHeaderClient>(urlSessionClient30_, ostikProduct_, logger_);

  // The kill switch, ticket persisting, updater and VPN manager all share this one Service.
  service_ = Service::sharedInstance();
  killSwitch_ = KillSwitch::create(service_, mainQueue_);

  ticketPersisting_ = std::make_shared<TicketPersistingService>(service_);
  {
    // This build has no account service to reach: the manager answers every sign-in
    // with "not configured" for the brand and environment the bundle names.
    const auto account = AccountSignInConfiguration::fromInfoDictionary(bundle_->infoDictionary());
    // Only a test registration server picks the test client; any other value uses production.
    const bool test =
        account.registrationServer == AccountSignInConfiguration::RegistrationServer::test;
    accountSignIn_ = channel::AccountSignInService::create(
        std::make_shared<platform::accountcore::UnconfiguredAccountManager>(
            account.brand, account.environment,
            test ? ostikQMXClientTest_ : ostikQMXClientProduction_,
            std::make_shared<ledgra::LedgraSerializer>()),
        account.headers, ticketPersisting_, logger_);
  }
  // The status events need only the signed-in account, which exists from here on.
  eventsCounter_ = std::make_shared<telemetry::EventsCounter>(accountSignIn_);

  // Captures connected_ itself rather than this, so the IP info and session director clients keep
  // it alive; it starts following the network connection only further down.
  const auto isConnected = [connected = connected_] { return connected->connected(); };
  ipInfo_ = std::make_shared<platform::ipinfo::ConfiguredIPInfoClient>(
      platform::ipinfo::ConfiguredIPInfoClient::defaultPath(), isConnected);

  requiredString("CFBundleShortVersionString", "Network diagnostics initialization failed");
  networkDiagnosticsEngine_ = std::make_shared<platform::netdiag::HostDiagnostics>();
  networkDiagnostics_ =
      std::make_shared<network::NetworkDiagnostics>(networkDiagnosticsEngine_, mainQueue_, logger_);

  powerManagement_ = std::make_shared<WorkspacePowerManagement>(logger_);
  // The workspace's sleep and wake notifications come from logind where there is one.
  sleepWatcher_ = platform::LogindSleepWatcher::start(
      platform::NotificationCenter::workspaceCenter(), mainQueue_);

  // The target factory captures probeReachability_, which the probe maker below also receives, so
  // both work from the same feed.
  reachability_ =
      ReachabilityMonitor::create(captivePortal_, killSwitch_, mainQueue_,
                                  [feed = probeReachability_] { return feed->makeTarget(); });

  // Uses the same path and connectivity check as the IP info client.
  sessionDirector_ = std::make_shared<platform::sessiondirector::ConfiguredSessionDirectorClient>(
      platform::ipinfo::ConfiguredIPInfoClient::defaultPath(), isConnected);
  speedTest_ =
      std::make_shared<network::SpeedTest>(makePinger, network::SpeedTest::Settings{}, logger_);
  trustedNetworks_ = std::make_shared<network::TrustedNetworks>(suiteDefaults_, logger_);
  wifiTracker_ = network::WiFiTracker::create(suiteDefaults_, logger_);
  vpnConnectionIpInfo_ =
      network::VpnConnectionIpInfo::create(ipInfo_, sessionDirector_, wifiTracker_, mainQueue_);

  // The manager is made before the remote configuration, which needs it, and receives that
  // configuration afterwards through setHerrik.
  hlcManagerv4_ = channel::HLCManagerv4::create({.identity = identity_,
                                                 .networker = ostikHeaderClient_,
                                                 .defaults = suiteDefaults_,
                                                 .ipInfo = vpnConnectionIpInfo_,
                                                 .webLocale = webLocale_,
                                                 .bundle = bundle_,
                                                 .mainQueue = mainQueue_,
                                                 .logger = logger_});
  ypmUrl_ = messaging::YPMURL::make({.defaults = suiteDefaults_,
                                     .identity = identity_,
                                     .hlcManager = hlcManagerv4_,
                                     .webLocale = webLocale_,
                                     .bundle = bundle_});

  (void)mainAppBundleId();
  {
    const auto address = bundle_->infoString("RemoteConfigurationURL");
    if (!address) platform::fatal(kHerrikFailure);
    // The identifier callback captures this without owning it, so it relies on the container
    // outliving the remote configuration.
    herrik_ = HerrikFactory::makeHerrik(
        pemmitClient_, identity_, *ypmUrl_, hlcManagerv4_, suiteDefaults_, urlSessionClient30_,
        [this] { return mainAppBundleId(); }, *bundle_,
        HerrikMaker({.accountService = accountSignIn_,
                     .webLocale = webLocale_,
                     .address = *address,
                     .osVersion = fullSystemVersion(systemVersion_),
                     .mainQueue = mainQueue_,
                     // Telemetry sends nothing until the stored configuration, which may
                     // switch sending off, has been applied.
                     .storedConfigurationKnown =
                         [weak = std::weak_ptr<telemetry::PemmitClient>(pemmitClient)] {
                           // When the telemetry client is already gone, nothing is released.
                           if (const auto client = weak.lock()) client->releaseSending();
                         }}));
  }
  hlcManagerv4_->setHerrik(herrik_);

  updater_ = Updater::create(service_, logger_);

  {
    // The configuration profile's name selects the network connection; when none can be made the
    // process stops.
    const std::string serviceName =
        requiredString("ConfigurationProfileUserDefinedName",
                       "Could not load configuration profile UserDefinedName bundle info");
    networkConnection_ = session::NetworkConnection::create(serviceName, mainQueue_);
    if (!networkConnection_) platform::fatal("could not create network connection " + serviceName);
    // From here connected_ reports this connection's state to the IP info and session director
    // clients.
    connected_->follow(*networkConnection_);
    vpnManager_ = VpnManagerProfile::create({.networkConnection = networkConnection_,
                                             .service = service_,
                                             .hlcManager = hlcManagerv4_,
                                             .mainQueue = mainQueue_,
                                             .logger = logger_});
  }

  {
    vpnProbe_ = VpnProbeFactory::makeVpnProbe(
        pemmitClient_, correlationId_, herrik_, suiteDefaults_, ostikHeaderClient_, *bundle_,
        VpnProbeMaker(bundle_, bundleShortVersion_, makePinger, probeReachability_));
  }

  {
    // Only the main application at this path is approved as a peer; the empty set adds no other
    // bundles.
    const auto mainAppPath = app::HelperAppDelegate::mainAppPathOf(bundle_->bundlePath());
    const auto connectionQueue = platform::DispatchQueue::create("XpcListener");
    std::shared_ptr<platform::xpc::Listener> listener;
    // Without a bundle identifier the listener falls back to "Quillet", as the preferences file
    // below does.
    const std::string listenerName = bundle_->bundleIdentifier().value_or("Quillet");
    // A failed listener is logged and construction goes on, so AgentXpcListener is then created
    // with a null listener.
    if (auto made = platform::xpc::Listener::create(listenerName, connectionQueue)) {
      listener = made.take();
    } else {
      logger_->write(platform::LogLevel::Error, __func__, __FILE__, __LINE__,
                     "Could not listen as " + listenerName + ": " + made.error().description);
    }
    xpcListener_ = AgentXpcListener::create({.approval = PeerApproval::forBundles(mainAppPath, {}),
                                             .pemmitClient = pemmitClient_,
                                             .connectionQueue = connectionQueue,
                                             .mainQueue = mainQueue_,
                                             .runsAsRoot = ::geteuid() == 0},
                                            std::move(listener));
    xpcListener_->setAppDelegate(appDelegate_);
    // The connection and operations queues are added first; the rules' queues follow at the end of
    // construction.
    queues_.add(connectionQueue);
    queues_.add(xpcListener_->operationsQueue());
  }

  {
    std::shared_ptr<platform::DistributedNotificationCenter> distributed;
    // A failure is logged and the VPN connection then receives a null center.
    if (auto made = platform::DistributedNotificationCenter::create()) {
      distributed = made.take();
    } else {
      logger_->write(platform::LogLevel::Error, __func__, __FILE__, __LINE__,
                     "No distributed notifications: " + made.error().description);
    }
    TelemetryConnectionReports::Dependencies reporting;
    reporting.pemmitClient = pemmitClient_;
    reporting.correlationId = correlationId_;
    reporting.captivePortal = captivePortal_;
    reporting.reachability = reachability_;
    reporting.ipInfo = vpnConnectionIpInfo_;
    reporting.vpnProbe = vpnProbe_;
    // Log export goes through the Service, while the application tail is read from this
    // container's logger with a start time and a message limit.
    reporting.logExport = [service = service_](const std::vector<std::string>& arguments,
                                               ServiceProxyProtocol::LogCompletion completion) {
      service->log(arguments, std::move(completion));
    };
    reporting.applicationLogTail = [logger = logger_](double startTime, std::int64_t maxMessages) {
      return logger->tailWithStartTime(startTime, maxMessages);
    };
    // An empty identifier is reported when the bundle has none.
    reporting.bundleIdentifier = bundle_->bundleIdentifier().value_or("");
    reporting.mainQueue = mainQueue_;
    auto reports = std::make_shared<TelemetryConnectionReports>(std::move(reporting));
    vpnConnection_ = session::VpnConnection::create({.pemmitClient = pemmitClient_,
                                                     .correlationId = correlationId_,
                                                     .captivePortal = captivePortal_,
                                                     .defaults = suiteDefaults_,
                                                     .ipInfo = vpnConnectionIpInfo_,
                                                     .killSwitch = killSwitch_,
                                                     .reachability = reachability_,
                                                     .hlcManager = hlcManagerv4_,
                                                     .vpnManager = vpnManager_,
                                                     .reports = std::move(reports),
                                                     .notificationCenter = std::move(distributed),
                                                     .mainQueue = mainQueue_});
  }
  // The YPM URL was built before the VPN connection existed, so it receives the connection only
  // now.
  ypmUrl_->setVpnConnection(vpnConnection_);

  {
    notifications::UserNotificationCenter::Dependencies notifying;
    notifying.defaults = suiteDefaults_;
    notifying.installTime = ypmUrl_->installTime();
    notifying.herrik = herrik_;
    notifying.updater = updater_;
    notifying.xpcListener = xpcListener_;
    notifying.logger = logger_;
    notifying.mainQueue = mainQueue_;
    userNotificationCenter_ = notifications::UserNotificationCenter::create(std::move(notifying));
  }

  {
    workspace_ = std::make_shared<platform::SystemWorkspace>();
    // The application's own settings, beside the suite's: "DebugWebKit" lives there.
    standardDefaults_ = platform::UserDefaults::createWithPath(platform::paths::resolve(
        "~/Library/Preferences/" + bundle_->bundleIdentifier().value_or("Quillet") + ".plist"));
    const auto messagingUrl = dictionaryString(*bundle_, "YPM", "URL").value_or("");
    const auto resourceBase = bundle_->infoString("ResourcesBaseUrl");
    const messaging::TrustedPageOrigins origins(messagingUrl,
                                                resourceBase ? "https://" + *resourceBase : "");
    const messaging::WebViewController::Services webServices{.mainQueue = mainQueue_,
                                                             .workspace = workspace_,
                                                             .standardDefaults = standardDefaults_,
                                                             .trustedOrigins = origins};
    // Each call makes a new web view with its own engine on the main queue, so the toaster and the
    // decision page never share one.
    const auto newWebView = [this] {
      return platform::webkit::WebView::create(platform::webkit::CurlWebEngine::create(mainQueue_));
    };
    messaging::YPMActions::Dependencies bridge;
    bridge.trustedOrigins = origins;
    bridge.appDelegate = appDelegate_;
    bridge.workspace = workspace_;
    bridge.mainQueue = mainQueue_;
    // The toaster is made first: the pages' bridges reach it, and it says which
    // application fills the screen.
    messaging::ToasterWindowController::Services toasting;
    toasting.webViewServices = webServices;
    toasting.webView = newWebView();
    // Each page host gets its own copy of the shared dependencies plus a URL getter that holds the
    // host weakly, so the bridge does not keep its page alive and a closed page reports no URL.
    toasting.makeBridge = [bridge](const std::shared_ptr<messaging::WebViewController>& host) {
      auto dependencies = bridge;
      dependencies.currentUrlHandler = [weak = std::weak_ptr<messaging::WebViewController>(host)] {
        const auto shown = weak.lock();
        return shown ? shown->url() : std::nullopt;
      };
      return messaging::YPMActions::create(std::move(dependencies));
    };
    // Only the main screen is offered to the toaster.
    toasting.screens = [] { return std::vector{platform::appkit::Screen::mainScreen()}; };
    toasting.windowList = std::make_shared<HostWindowList>(host_);
    toasting.logDebug = logDebug;
    toaster_ = messaging::ToasterWindowController::create(std::move(toasting));
    // Set after makeBridge captured bridge by value, so only the timeline's bridge carries this
    // getter; it holds the toaster weakly.
    bridge.toaster = [weak = std::weak_ptr(toaster_)] { return weak.lock(); };

    auto decisionHost =
        messaging::WebViewController::create(newWebView(), kDecisionViewName, webServices);
    messaging::MessagingTimeline::Dependencies timing;
    timing.view = std::make_shared<WebViewPageView>(std::move(decisionHost));
    timing.bridge = std::move(bridge);
    timing.bundle = bundle_;
    // Idle time is read from the host each time the timeline asks.
    timing.idleSeconds = [host = host_] { return host->hidIdleTimeSeconds(); };
    timing.mainQueue = mainQueue_;
    timing.logDebug = logDebug;
    messagingTimeline_ = messaging::MessagingTimeline::create(std::move(timing));
  }

  application_ = std::make_shared<platform::appkit::Application>();
  // Also kept locally so its queue can be added at the end of construction.
  const auto transitions = session::VpnSessionManagerTransitions::create(
      vpnConnectionIpInfo_, ypmUrl_, killSwitch_, messagingTimeline_, xpcListener_,
      userNotificationCenter_, logger_, toaster_,
      PanelAlert::maker({.application = application_, .bundle = bundle_, .mainQueue = mainQueue_}),
      mainQueue_);
  vpnSessionManagerTransitions_ = transitions;

  vpnSessionManager_ =
      session::VpnSessionManager::create({.captivePortal = captivePortal_,
                                          .defaults = suiteDefaults_,
                                          .delegate = vpnSessionManagerTransitions_,
                                          .logger = logger_,
                                          .hlcManagerv4 = hlcManagerv4_,
                                          .vpnConnection = vpnConnection_,
                                          .wifiTracker = wifiTracker_,
                                          .eventsCounter = eventsCounter_,
                                          .mainQueue = mainQueue_});
  // Also kept locally so its queue can be added at the end of construction.
  const auto ipChangeScheduler =
      session::IpChangeScheduler::create(suiteDefaults_, vpnSessionManager_, logger_, mainQueue_);
  ipChangeScheduler_ = ipChangeScheduler;

  network::ConnectionRules::Dependencies rules;
  rules.pemmitClient = pemmitClient_;
  rules.defaults = suiteDefaults_;
  // The rules see a single flag: true on the first run after installation or after the version
  // changed.
  rules.firstRunAfterInstallationOrUpdated =
      runFlags_.firstRunAfterInstallation || runFlags_.updatedSinceLastRun;
  rules.ipInfo = vpnConnectionIpInfo_;
  rules.killSwitch = killSwitch_;
  rules.powerManagement = powerManagement_;
  rules.reachability = reachability_;
  rules.trustedNetworks = trustedNetworks_;
  rules.userNotificationCenter = userNotificationCenter_;
  rules.vpnSessionManager = vpnSessionManager_;
  rules.wifiTracker = wifiTracker_;
  rules.xpcListener = xpcListener_;
  rules.logger = logger_;
  rules.toaster = toaster_;
  rules.mainQueue = mainQueue_;
  const auto connectionRules = network::ConnectionRules::create(std::move(rules));
  connectionRules_ = connectionRules;

  // After the main application's requests, as each asks the next for work: the rules and
  // the IP change schedule ask the session, whose transitions carry out what it reports.
  queues_.add(connectionRules->queue());
  queues_.add(ipChangeScheduler->queue());
  queues_.add(transitions->queue());
}

// Needs weak_from_this, which works only once a shared_ptr owns the container, so it must run
// after construction, as create does; the listener receives its request handler only here.
void AgentServiceContainer::finish() {
  mainAppRequests_ = MainAppRequests::create({.container = weak_from_this(),
                                              .listener = xpcListener_,
                                              .appDelegate = appDelegate_,
                                              .toaster = toaster_,
                                              .mainQueue = mainQueue_});
  xpcListener_->setRequests(mainAppRequests_);
}

AgentServiceContainer::~AgentServiceContainer() = default;

std::shared_ptr<XpcListener> AgentServiceContainer::xpcListener() { return xpcListener_; }

// Made on the first call only; concurrent first calls wait on call_once and all get the same
// migrator.
std::shared_ptr<VyrV3Migrator> AgentServiceContainer::vyrV3Migrator() {
  std::call_once(vyrV3MigratorOnce_, [this] {
    vyrV3Migrator_ = migration::VyrV3Migrator::create(accountSignIn_, suiteDefaults_, xpcListener_);
  });
  return vyrV3Migrator_;
}

std::shared_ptr<ABTestsDebugController> AgentServiceContainer::abTestsDebugController() {
  // Loaded from its nib with the remote configuration on the first call only; later calls return
  // the same controller.
  std::call_once(abTestsDebugControllerOnce_, [this] {
    abTestsDebugController_ = ui::ABTestsDebugController::instantiateFromNib(herrik_);
  });
  return abTestsDebugController_;
}

// Returns the value or never returns: a missing key ends the process with `failure`.
std::string AgentServiceContainer::requiredString(std::string_view key,
                                                  const std::string& failure) const {
  auto value = bundle_->infoString(key);
  if (!value) platform::fatal(failure);
  return *value;
}

// Read afresh on each call; a missing SuiteName stops the process.
std::string AgentServiceContainer::suiteName() const {
  return requiredString("SuiteName", kSuiteNameFailure);
}

// Read once and cached under call_once; the remote configuration's callback gets the identifier
// from here.
std::string AgentServiceContainer::mainAppBundleId() const {
  std::call_once(mainAppBundleIdOnce_, [this] {
    mainAppBundleId_ =
        requiredString("MainAppBundleId", "could not load main app bundle ID bundle info");
  });
  return mainAppBundleId_;
}

// Version 13.4.1, product P, short version 2.3 and build 456 give "1.0,mac/13.4.1,P/2.3.456,";
// before 10.10 the system part is "10.9". Any of the three keys missing stops the process.
std::string AgentServiceContainer::userAgent() const {
  const auto shortVersion = bundle_->infoString("CFBundleShortVersionString");
  const auto build = bundle_->infoString("CFBundleVersion");
  const auto product = bundle_->infoString("UserAgentProduct");
  if (!shortVersion || !build || !product) platform::fatal(kProductVersionFailure);
  return "1.0,mac/" + systemVersionText(systemVersion_) + "," + *product + "/" + *shortVersion +
         "." + *build + ",";
}

void AgentServiceContainer::log(std::string_view text) {
  // Unconditional lines are written whatever the logger's level, with no function, file or line
  // attached.
  logger_->write(platform::LogLevel::Unconditional, {}, {}, 0, text);
}

void AgentServiceContainer::logInfo(std::string_view text) {
  // Info lines appear even with LogDebug off, since the logger's level is then Info.
  logger_->write(platform::LogLevel::Info, {}, {}, 0, text);
}

}  // namespace quillet
