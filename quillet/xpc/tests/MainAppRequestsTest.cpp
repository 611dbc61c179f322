/*
 * Tests MainAppRequests by calling its handlers directly through the map that
 * exportHelperAppProtocol builds, keyed by method name, with fake services hung on a
 * FakeServiceContainer. SetUp hangs every fake on the container and creates the listener. It then
 * creates the requests object with the container, listener, delegate, toaster and main queue,
 * gives it to the listener, resumes, and exports it last. send() passes an argument array and a
 * reply callback to a handler, settles, and returns the reply if one was sent. Fakes answer with
 * canned values set before each request and record each call by name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/runtime/testing/WaitUntil.h"
#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/testing/FakeAccountSignInService.h"
#include "quillet/testing/FakeCrashReporting.h"
#include "quillet/testing/FakeHLCManagerv4.h"
#include "quillet/testing/FakeHelperAppDelegate.h"
#include "quillet/testing/FakeHerrik.h"
#include "quillet/testing/FakeIpChangeScheduler.h"
#include "quillet/testing/FakeKillSwitch.h"
#include "quillet/testing/FakeNetworkDiagnostics.h"
#include "quillet/testing/FakePemmitClient.h"
#include "quillet/testing/FakeServiceContainer.h"
#include "quillet/testing/FakeSpeedTest.h"
#include "quillet/testing/FakeStatusBarController.h"
#include "quillet/testing/FakeToasterWindowController.h"
#include "quillet/testing/FakeTrustedNetworks.h"
#include "quillet/testing/FakeUpdater.h"
#include "quillet/testing/FakeUserNotificationCenter.h"
#include "quillet/testing/FakeVpnConnection.h"
#include "quillet/testing/FakeVpnConnectionIpInfo.h"
#include "quillet/testing/FakeVpnManager.h"
#include "quillet/testing/FakeVpnSessionManager.h"
#include "quillet/testing/FakeVpnSessionManagerTransitions.h"
#include "quillet/testing/FakeWiFiTracker.h"
#include "quillet/testing/FakeYPMURL.h"
#include "quillet/testing/RecordedValue.h"
#include "quillet/xpc/HelperAppProtocolExport.h"
#include "quillet/xpc/MainAppRequests.h"
#include "quillet/xpc/XpcValues.h"
#include "quillet/xpc/tests/support/MainAppDouble.h"

namespace quillet {
namespace {

using platform::PropertyValue;
using testing::CallRecorder;
using Array = PropertyValue::Array;
using Dictionary = PropertyValue::Dictionary;
namespace v = xpcvalues;

// Path of the running test binary, approved as the main application in SetUp; empty when
// /proc/self/exe cannot be resolved.
std::string thisExecutable() {
  char path[PATH_MAX];
  return ::realpath("/proc/self/exe", path) ? std::string(path) : std::string();
}

// Takes the key before the host name and hands them to HLCLocation::create in the other order.
std::shared_ptr<const HLCLocation> place(const std::string& key, const std::string& fqdn) {
  return HLCLocation::create(fqdn, key);
}

// Arguments of one call to a content handler passed to notifyYpm.
struct CloseCall {
  bool close;
  std::int64_t code;
  platform::OptionalError error;
};

class MainAppRequestsTest : public ::testing::Test {
 protected:
  // The requests object reads the services from this container, so every fake is hung on it before
  // the requests object is made.
  void SetUp() override {
    root->vpnSessionManagerValue = session;
    root->vpnConnectionValue = connection;
    root->hlcManagerv4Value = controller;
    root->killSwitchValue = killSwitch;
    root->updaterValue = updater;
    root->pemmitClientValue = pemmit;
    root->herrikValue = herrik;
    root->crashReporterValue = crashReporter;
    root->wifiTrackerValue = wifi;
    root->trustedNetworksValue = trusted;
    root->speedTestValue = speedTest;
    root->vpnConnectionIpInfoValue = ipInfo;
    root->ipChangeSchedulerValue = ipChange;
    root->vpnSessionManagerTransitionsValue = transitions;
    root->userNotificationCenterValue = notifications;
    root->ypmUrlValue = ypmUrl;
    root->networkDiagnosticsValue = diagnostics;
    root->accountSignInValue = accountSignIn;
    // The VPN manager is reached through the connection, not through the container.
    connection->vpnManagerValue = vpnManager;
    delegate->statusBarControllerValue = statusBar;

    listener = AgentXpcListener::create(
        {PeerApproval(thisExecutable(), {}), pemmit, serviceQueue, mainQueue, false}, nullptr);
    listener->setAppDelegate(delegate);
    // The listener given here is where the content requests below find and release waiting
    // content.
    requests = MainAppRequests::create({root, listener, delegate, toaster, mainQueue});
    // Set before resume(), in the same order as in AgentXpcListenerTest.
    listener->setRequests(requests);
    listener->resume();
    // Built last, from the finished requests object; each entry takes an argument array and a
    // reply callback.
    exported = exportHelperAppProtocol(requests);
  }

  // Sends a request as the main application's connection hands it over and lets its
  // work run; the reply, when one was sent.
  std::optional<PropertyValue> send(const std::string& method, Array arguments = {}) {
    // An unknown method name fails the test and yields no reply.
    auto found = exported.find(method);
    EXPECT_NE(found, exported.end()) << method;
    if (found == exported.end()) return std::nullopt;
    // Shared so the callback may be kept and called later; it stays empty if the handler never
    // replies, as with the held kill switch below.
    auto reply = std::make_shared<std::optional<PropertyValue>>();
    found->second(PropertyValue(std::move(arguments)),
                  [reply](PropertyValue value) { *reply = std::move(value); });
    // Settling before reading lets replies sent from queued work be collected.
    settle();
    return *reply;
  }

  void settle() {
    // Work may pass from the operations queue to the main queue and back, so the operations queue
    // is drained on both sides of the main queue before pending deliveries are awaited.
    listener->operationsQueue()->sync([] {});
    mainQueue->sync([] {});
    listener->operationsQueue()->sync([] {});
    listener->waitForNotifications();
  }

  std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::create("main");
  std::shared_ptr<platform::DispatchQueue> serviceQueue =
      platform::DispatchQueue::create("service");
  std::shared_ptr<testing::FakeServiceContainer> root =
      std::make_shared<testing::FakeServiceContainer>();
  std::shared_ptr<testing::FakeVpnSessionManager> session =
      std::make_shared<testing::FakeVpnSessionManager>();
  std::shared_ptr<testing::FakeVpnConnection> connection =
      std::make_shared<testing::FakeVpnConnection>();
  std::shared_ptr<testing::FakeVpnManager> vpnManager = std::make_shared<testing::FakeVpnManager>();
  std::shared_ptr<testing::FakeHLCManagerv4> controller =
      std::make_shared<testing::FakeHLCManagerv4>();
  std::shared_ptr<testing::FakeKillSwitch> killSwitch = std::make_shared<testing::FakeKillSwitch>();
  std::shared_ptr<testing::FakeUpdater> updater = std::make_shared<testing::FakeUpdater>();
  std::shared_ptr<testing::FakePemmitClient> pemmit = std::make_shared<testing::FakePemmitClient>();
  std::shared_ptr<testing::FakeHerrik> herrik = std::make_shared<testing::FakeHerrik>();
  std::shared_ptr<testing::FakeCrashReporting> crashReporter =
      std::make_shared<testing::FakeCrashReporting>();
  std::shared_ptr<testing::FakeWiFiTracker> wifi = std::make_shared<testing::FakeWiFiTracker>();
  std::shared_ptr<testing::FakeTrustedNetworks> trusted =
      std::make_shared<testing::FakeTrustedNetworks>();
  std::shared_ptr<testing::FakeSpeedTest> speedTest = std::make_shared<testing::FakeSpeedTest>();
  std::shared_ptr<testing::FakeVpnConnectionIpInfo> ipInfo =
      std::make_shared<testing::FakeVpnConnectionIpInfo>();
  std::shared_ptr<testing::FakeIpChangeScheduler> ipChange =
      std::make_shared<testing::FakeIpChangeScheduler>();
  std::shared_ptr<testing::FakeVpnSessionManagerTransitions> transitions =
      std::make_shared<testing::FakeVpnSessionManagerTransitions>();
  std::shared_ptr<testing::FakeUserNotificationCenter> notifications =
      std::make_shared<testing::FakeUserNotificationCenter>();
  std::shared_ptr<testing::FakeYPMURL> ypmUrl = std::make_shared<testing::FakeYPMURL>();
  std::shared_ptr<testing::FakeNetworkDiagnostics> diagnostics =
      std::make_shared<testing::FakeNetworkDiagnostics>();
  std::shared_ptr<testing::FakeAccountSignInService> accountSignIn =
      std::make_shared<testing::FakeAccountSignInService>();
  std::shared_ptr<testing::FakeHelperAppDelegate> delegate =
      std::make_shared<testing::FakeHelperAppDelegate>();
  std::shared_ptr<testing::FakeStatusBarController> statusBar =
      std::make_shared<testing::FakeStatusBarController>();
  std::shared_ptr<testing::FakeToasterWindowController> toaster =
      std::make_shared<testing::FakeToasterWindowController>();
  std::shared_ptr<AgentXpcListener> listener;
  std::shared_ptr<MainAppRequests> requests;
  // Method name to handler, filled by SetUp.
  platform::xpc::Connection::ExportedObject exported;
};

// One request, the call it makes on a service (none: it calls none that records) and
// the reply it sends (none: it sends none).
struct RequestCase {
  std::string method;
  Array arguments;
  // Null when the request reaches no recording fake; call and callArguments then go unchecked.
  CallRecorder* recorder;
  std::string call;
  Array callArguments;
  // An empty array means a reply with no arguments, as prepareForTerminate: gives; none means no
  // reply at all.
  std::optional<Array> reply;
};

TEST_F(MainAppRequestsTest, EachRequestCallsItsServiceAndRepliesWithItsAnswer) {
  // Sent as a request argument and expected unchanged among the recorded call's arguments.
  const auto date = platform::Clock::WallTime(std::chrono::seconds(1000));
  const platform::Error failure{"D", 5};
  const HLCLocationList list({place("de", "de.example"), place("fr", "fr.example")});
  const Dictionary location = place("de", "de.example")->dictionary();
  const Dictionary feedback{{"sentiment", "positive"}, {"option", ""}, {"message", "ok"}};

  // These canned states feed the plain reads below: connected gives vpnConnectionConnected: a
  // first value of true, installation type 1 comes back as is, and the hidden status item answers
  // statusItemHidden: with true.
  connection->connected().setValue(true);
  delegate->installationTypeValue = 1;
  accountSignIn->accountPrimaryEmailValue = "user@example.com";
  statusBar->setStatusItemHidden(true);
  // herrikConfigurationForSection:field: picks the Banner entry out of the Common section and
  // replies with it.
  herrik->setProperties(Dictionary{{"Common", Dictionary{{"Banner", Dictionary{{"on", true}}}}}});
  ypmUrl->setAnswer(testing::FakeYPMURL::kAppLaunchedElement, {"https://launched", std::nullopt});
  // The banner element's builder fails, so bannerURL: replies with no address and this error.
  ypmUrl->setAnswer(testing::FakeYPMURL::kBannerElement, {std::nullopt, failure});
  // Element 7 is the one ypmURLWithElement: asks for below.
  ypmUrl->setAnswer(7, {"https://element", std::nullopt});
  session->globalStatusWithConnectionErrorAnswer.answerWith(Dictionary{{"state", 4}});
  // With no IP information, ipInfo: replies with an empty dictionary rather than a null value.
  ipInfo->dictionaryAnswer.answerWith(std::nullopt);
  controller->locationListWithCompletionAnswer.answerWith(
      std::make_shared<const HLCLocationList>(list), std::nullopt);
  controller->optimalLocationFqdnWithCriteriaModeAnswer.answerWith("fr.example", std::nullopt);
  controller->speedTestLocationsArrayAnswer.answerWith(Array{location}, std::nullopt);
  // The reply to killSwitchWithCompletion: keeps the first and third of these values plus the null
  // error: {true, false, null}.
  killSwitch->stateAnswer.answerWith(true, true, false, std::nullopt);
  updater->betaChannelAnswer.answerWith(true, std::nullopt);
  wifi->wifiStatusAnswer.answerWith(Array{Dictionary{{"ssid", "Home"}}});
  speedTest->stopWithCompletionAnswer.answerWith(failure);
  diagnostics->networkDiagnosticsWithServiceContainerAnswer.answerWith("report");
  diagnostics->networkDiagnosticsCancelWithServiceContainerAnswer.answerWith(std::nullopt);
  // Lets prepareForTerminate: complete, so its reply is an empty array.
  delegate->prepareForTerminateAnswer.answerWith();

  // faqURL: records nothing and replies with no address and this error.
  const platform::Error notOffered{"NSInternalInconsistencyException", 0,
                                   "Method faqURL: not implemented in this variant"};
  // Null arguments pass through as nulls. vpnGlobalStatus: asks the session manager with three
  // nulls. isMainAppRunning: answers false, since no main application is connected here.
  // ypmURLWithElement: turns extra values into strings, 2 into "2" and true into "1".
  // launchMainAppWithArguments: keeps "backgroundMode" and "postponedForegroundActivation", drops
  // the "--load-extension=/tmp/x" entry and passes false ahead of them.
  const RequestCase cases[] = {
      {"connectWithReason:", {130}, &session->recorder, "connectWithReason:completion:", {130}, {}},
      {"connectToOptimalWithReason:",
       {1},
       &session->recorder,
       "connectToOptimalWithReason",
       {1},
       {}},
      {"connectToFreeCountryWithReason:",
       {2},
       &session->recorder,
       "connectToFreeCountryWithReason",
       {2},
       {}},
      {"connectWithReason:location:",
       {3, location},
       &session->recorder,
       "connectWithReason:location:completion:",
       {3, location},
       {}},
      {"connectWithReason:countryId:stateId:",
       {4, "US", "CA"},
       &session->recorder,
       "connectWithReason:countryId:stateId:completion:",
       {4, "US", "CA"},
       {}},
      {"connectWithReason:countryId:stateId:",
       {4, "DE", PropertyValue()},
       &session->recorder,
       "connectWithReason:countryId:stateId:completion:",
       {4, "DE", PropertyValue()},
       {}},
      {"disconnectWithReason:", {129}, &session->recorder, "disconnectWithReason", {129}, {}},
      {"scheduleConnectCaptivePortalConnect",
       {},
       &session->recorder,
       "connectWhenCaptivePortalAuthorized",
       {},
       {}},
      {"scheduleIpAddressChange", {}, &ipChange->recorder, "scheduleIpAddressChange", {}, {}},
      {"changeIpAddress", {}, &delegate->recorder, "statusBarChangeIpAddress", {}, {}},
      {"vpnConnectionConnected:", {}, nullptr, "", {}, Array{true, false}},
      {"vpnGlobalStatus:",
       {},
       &session->recorder,
       "globalStatusWithConnectionError",
       {PropertyValue(), PropertyValue(), PropertyValue()},
       Array{Dictionary{{"state", 4}}}},
      {"ipInfo:", {}, &ipInfo->recorder, "dictionary", {}, Array{Dictionary{}}},
      {"isMainAppRunning:", {}, nullptr, "", {}, Array{false}},
      {"installationType:", {}, nullptr, "", {}, Array{1}},
      {"account:", {}, nullptr, "", {}, Array{"user@example.com"}},
      {"locationList:",
       {},
       &controller->recorder,
       "locationListWithCompletion",
       {},
       Array{list.dictionary(), PropertyValue()}},
      {"optimalLocationFqdnWithCriteriaMode:keepCountry:countryId:stateId:completion:",
       {2, false, "DE", PropertyValue()},
       &controller->recorder,
       "optimalLocationFqdnWithCriteriaMode",
       {2, false, "DE", PropertyValue()},
       Array{"fr.example", PropertyValue()}},
      {"optimalLocationRefreshCache",
       {},
       &delegate->recorder,
       "optimalLocationRefreshCache",
       {},
       {}},
      {"speedTestLocations:",
       {},
       &controller->recorder,
       "speedTestLocationsArray",
       {},
       Array{Array{location}, PropertyValue()}},
      {"killSwitchWithCompletion:",
       {},
       &killSwitch->recorder,
       "state",
       {},
       Array{true, false, PropertyValue()}},
      {"betaChannelWithCompletion:", {}, &updater->recorder, "betaChannel:", {}, Array{true, {}}},
      {"wifiStatus:",
       {},
       &wifi->recorder,
       "wifiStatus",
       {},
       Array{Array{Dictionary{{"ssid", "Home"}}}}},
      {"stopSpeedTest:",
       {},
       &speedTest->recorder,
       "stopWithCompletion",
       {},
       Array{v::error(failure)}},
      {"networkDiagnosticsWithPid:trigger:completion:",
       {77, 2},
       &diagnostics->recorder,
       "networkDiagnosticsWithServiceContainer",
       {77, 2},
       Array{"report"}},
      {"networkDiagnosticsCancel:",
       {},
       &diagnostics->recorder,
       "networkDiagnosticsCancelWithServiceContainer",
       {},
       Array{PropertyValue()}},
      {"pemmitStartNewActivitySession", {}, &pemmit->recorder, "startNewActivitySession", {}, {}},
      {"pemmitTrackClickActivityAction:category:label:view:",
       {"Click", "Menu", PropertyValue(), "Main"},
       &pemmit->recorder,
       "trackClickActivityAction",
       {"Click", "Menu", PropertyValue(), "Main"},
       {}},
      {"pemmitTrackViewActivity:", {"Main"}, &pemmit->recorder, "trackViewActivity", {"Main"}, {}},
      {"pemmitTrackActivityWithType:action:category:label:view:requestTime:responseTime:"
       "renderTime:",
       {"T", "A", "C", "L", "V", date, date, date},
       &pemmit->recorder,
       "trackActivityWithType",
       {"T", "A", "C", "L", "V", date, date, date},
       {}},
      {"pemmitTrackYpmActivityAction:category:label:view:requestTime:responseTime:renderTime:",
       {"A", "C", "L", "V", date, date, date},
       &pemmit->recorder,
       "trackYpmActivityAction",
       {"A", "C", "L", "V", date, date, date},
       {}},
      {"sendUserFeedback:", {feedback}, &pemmit->recorder, "usersFeedback", {feedback}, {}},
      {"herrikConfigurationForSection:field:completion:",
       {"Common", "Banner"},
       nullptr,
       "",
       {},
       Array{Dictionary{{"on", true}}}},
      {"setCrashReporterDisabledByUser:",
       {true},
       &crashReporter->recorder,
       "setDisabledByUser",
       {true},
       {}},
      {"applicationLaunchedURL:",
       {},
       &ypmUrl->recorder,
       "appLaunchedURL",
       {},
       Array{"https://launched", PropertyValue()}},
      {"bannerURL:",
       {},
       &ypmUrl->recorder,
       "bannerURL",
       {},
       Array{PropertyValue(), v::error(failure)}},
      {"tutorialURL:", {}, &ypmUrl->recorder, "tutorialURL", {}, Array{PropertyValue(), {}}},
      {"ypmURLWithElement:additionalParams:completion:",
       {7, Dictionary{{"from", "menu"}, {"count", 2}, {"on", true}}},
       &ypmUrl->recorder,
       "urlWithElement",
       {7, Dictionary{{"from", "menu"}, {"count", "2"}, {"on", "1"}}},
       Array{"https://element", PropertyValue()}},
      {"faqURL:", {}, nullptr, "", {}, Array{PropertyValue(), v::error(notOffered)}},
      {"launchMainAppWithArguments:",
       {Array{"backgroundMode", "--load-extension=/tmp/x", "postponedForegroundActivation"}},
       &delegate->recorder,
       "launchMainApp:arguments:",
       {false, Array{"backgroundMode", "postponedForegroundActivation"}},
       {}},
      {"openMainAppWithHash:",
       {"#plans"},
       &delegate->recorder,
       "openMainAppWithHash",
       {"#plans"},
       {}},
      {"openMainAppWithHash:",
       {PropertyValue()},
       &delegate->recorder,
       "openMainAppWithHash",
       {PropertyValue()},
       {}},
      {"openPreferencesWithHash:",
       {"#general"},
       &delegate->recorder,
       "openPreferencesWithHash",
       {"#general"},
       {}},
      {"openSpeedTest", {}, &delegate->recorder, "statusBarOpenSpeedTest", {}, {}},
      {"prepareForTerminate:", {}, &delegate->recorder, "prepareForTerminate", {}, Array{}},
      {"statusItemHidden:", {}, nullptr, "", {}, Array{true}},
      {"setStatusItemHidden:", {false}, &statusBar->recorder, "setStatusItemHidden", {false}, {}},
      {"testUserNotifications:", {}, &notifications->recorder, "testAllNotifications", {}, {}},
      {"initializationBackgroundModeComplete", {}, nullptr, "", {}, {}},
  };
  // Each recorder is cleared, so only this request's call is counted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    if (c.recorder) c.recorder->clearCalls();
    auto reply = send(c.method, c.arguments);
    if (c.recorder) {
      auto calls = c.recorder->calls(c.call);
      ASSERT_EQ(calls.size(), 1u);
      // Compared as whole arrays, so the full argument list must match.
      EXPECT_EQ(PropertyValue(calls[0].arguments), PropertyValue(c.callArguments));
    }
    if (c.reply) {
      ASSERT_TRUE(reply);
      EXPECT_EQ(*reply, PropertyValue(*c.reply));
    } else {
      // The message is built only when the check fails, that is, when a reply was sent.
      EXPECT_FALSE(reply) << reply->description();
    }
  }

  // A location the dictionary does not describe connects nowhere.
  session->recorder.clearCalls();
  // A location dictionary whose "fqdn" is a number describes no location, so the session manager
  // is not called.
  send("connectWithReason:location:", {3, Dictionary{{"fqdn", 5}}});
  EXPECT_TRUE(session->recorder.calls().empty());
}

// The controller's list holds de and fr; the VPN manager names `current`, the optimal
// request answers `optimal` and `optimalError`.
struct LastLocationCase {
  const char* name;
  bool withList;
  std::optional<std::string> current;
  std::optional<std::string> optimal;
  platform::OptionalError optimalError;
  std::optional<std::string> expectedKey;
  // Code of the replied error; none means the reply's error slot is null.
  std::optional<long> expectedErrorCode;
  // Whether the optimal host name is asked for.
  bool asksForOptimal;
};

TEST_F(MainAppRequestsTest, LastLocationIsTheServerInUseElseTheOptimalOneOfTheList) {
  // A server in use that the list knows wins without asking for the optimal one. An unknown or
  // absent one falls back to the optimal fr. An optimal name outside the list yields error 9004. A
  // failed optimal request passes on its code 3. A failed list passes on its code 8 and asks for
  // nothing more.
  const LastLocationCase cases[] = {
      {"server in use in the list", true, "de.example", "fr.example", {}, "de", {}, false},
      {"server in use unknown", true, "xx.example", "fr.example", {}, "fr", {}, true},
      {"no server in use", true, {}, "fr.example", {}, "fr", {}, true},
      {"optimal not in the list", true, {}, "yy.example", {}, {}, 9004, true},
      {"optimal failed", true, {}, {}, platform::Error{"D", 3}, {}, 3, true},
      {"no list", false, "de.example", "fr.example", {}, {}, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller->recorder.clearCalls();
    if (c.withList) {
      controller->locationListWithCompletionAnswer.answerWith(
          std::make_shared<const HLCLocationList>(std::vector<std::shared_ptr<const HLCLocation>>{
              place("de", "de.example"), place("fr", "fr.example")}),
          std::nullopt);
    } else {
      controller->locationListWithCompletionAnswer.answerWith(nullptr, platform::Error{"D", 8});
    }
    vpnManager->currentFqdnAnswer.answerWith(c.current, std::nullopt);
    controller->optimalLocationFqdnWithCriteriaModeAnswer.answerWith(c.optimal, c.optimalError);

    auto reply = send("lastLocation:");
    ASSERT_TRUE(reply);
    const auto& values = v::arguments(*reply);
    auto dictionary = v::optionalDictionaryAt(values, 0);
    auto error = v::optionalErrorAt(values, 1);
    // The outer optional says the slot is well formed; the inner one says whether it holds a
    // value.
    ASSERT_TRUE(dictionary && error);
    if (c.expectedKey) {
      ASSERT_TRUE(*dictionary);
      EXPECT_EQ((*dictionary)->at("key"), PropertyValue(*c.expectedKey));
    } else {
      EXPECT_FALSE(*dictionary);
    }
    EXPECT_EQ(error->has_value(), c.expectedErrorCode.has_value());
    if (c.expectedErrorCode && *error) {
      EXPECT_EQ((*error)->code, *c.expectedErrorCode);
    }
    auto optimalCalls = controller->recorder.calls("optimalLocationFqdnWithCriteriaMode");
    ASSERT_EQ(optimalCalls.size(), c.asksForOptimal ? 1u : 0u);
    if (c.asksForOptimal) {
      // The same criteria are used whatever the case: 1, true, and no country or state.
      EXPECT_EQ(PropertyValue(optimalCalls[0].arguments),
                PropertyValue(Array{1, true, PropertyValue(), PropertyValue()}));
    }
  }
  // The made-up error carries the agent's domain.
  controller->locationListWithCompletionAnswer.answerWith(std::make_shared<const HLCLocationList>(),
                                                          std::nullopt);
  controller->optimalLocationFqdnWithCriteriaModeAnswer.answerWith(std::nullopt, std::nullopt);
  auto reply = send("lastLocation:");
  ASSERT_TRUE(reply);
  auto error = v::errorAt(v::arguments(*reply), 1);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, HalcyraErrorDomain::kDomain);
}

TEST_F(MainAppRequestsTest, RecommendedAndOptimalLocationsComeFromTheList) {
  const auto de = place("de", "de.example");
  const auto fr = place("fr", "fr.example");
  controller->locationListWithCompletionAnswer.answerWith(
      std::make_shared<const HLCLocationList>(
          std::vector<std::shared_ptr<const HLCLocation>>{de, fr}),
      std::nullopt);

  // Each location once, at its first host name; unknown host names left out.
  controller->recommendedLocationFqdnsAnswer.answerWith(
      std::vector<std::string>{"fr.example", "de.example", "fr.example", "zz.example"},
      std::nullopt);
  // fr, de, fr, zz gives fr then de: the repeated fr and the unknown zz are dropped.
  EXPECT_EQ(send("recommendedLocations:"),
            PropertyValue(Array{Array{fr->dictionary(), de->dictionary()}, PropertyValue()}));
  // A failed request replies with a null list and the error.
  controller->recommendedLocationFqdnsAnswer.answerWith(std::nullopt, platform::Error{"D", 4});
  EXPECT_EQ(send("recommendedLocations:"),
            PropertyValue(Array{PropertyValue(), v::error(platform::Error{"D", 4})}));

  // An optimal host name the list does not know becomes a bare fallback location; the
  // request's criteria are passed on.
  controller->optimalLocationFqdnWithCriteriaModeAnswer.answerWith("new.example", std::nullopt);
  // "new.example" is not in the list, so the reply is a location made with the key "fallback".
  EXPECT_EQ(send("optimalLocationWithCriteriaMode:keepCountry:countryId:stateId:completion:",
                 {3, true, "DE", "BY"}),
            PropertyValue(Array{HLCLocation::create("new.example", "fallback")->dictionary(),
                                PropertyValue()}));
  // The request's criteria reach the controller unchanged: 3, true, "DE", "BY".
  EXPECT_EQ(PropertyValue(
                controller->recorder.calls("optimalLocationFqdnWithCriteriaMode").back().arguments),
            PropertyValue(Array{3, true, "DE", "BY"}));
  // A known host name gives the list's own entry for it.
  controller->optimalLocationFqdnWithCriteriaModeAnswer.answerWith("de.example", std::nullopt);
  EXPECT_EQ(send("optimalLocationWithCriteriaMode:keepCountry:countryId:stateId:completion:",
                 {3, true, PropertyValue(), PropertyValue()}),
            PropertyValue(Array{de->dictionary(), PropertyValue()}));
  // A failed optimal request replies with a null location and its error.
  controller->optimalLocationFqdnWithCriteriaModeAnswer.answerWith(std::nullopt,
                                                                   platform::Error{"D", 6});
  EXPECT_EQ(send("optimalLocationWithCriteriaMode:keepCountry:countryId:stateId:completion:",
                 {3, true, PropertyValue(), PropertyValue()}),
            PropertyValue(Array{PropertyValue(), v::error(platform::Error{"D", 6})}));
}

// The kill switch as it was, the connection, the request and the switch's answer; what
// is set (none: nothing), the reply and whether the disconnected state is shown again.
struct KillSwitchCase {
  const char* name;
  bool enabled;
  bool active;
  bool allowLocal;
  bool connected;
  bool requestEnabled;
  bool requestAllowLocal;
  platform::OptionalError answer;
  // The three values passed to setWithEnabled: the requested state, true only in the case that
  // enables while connected, and the requested local access.
  std::optional<Array> expectedSet;
  // Whether the disconnected kill-switch state is shown again; below, this happens only after a
  // successful change while disconnected.
  bool refreshed;
};

TEST_F(MainAppRequestsTest, KillSwitchRequestAlwaysReplies) {
  const platform::Error failure{"D", 9};
  // Enabling while disconnected with local access sets {true, false, true} and refreshes; enabling
  // while connected sets {true, true, false} and does not. A failed enable still sets, replies
  // with the failure and does not refresh. A request matching the current enabled state sets
  // nothing, whatever local access it asks for.
  const KillSwitchCase cases[] = {
      {"enable while disconnected",
       false,
       false,
       false,
       false,
       true,
       true,
       {},
       Array{true, false, true},
       true},
      {"enable while connected",
       false,
       false,
       false,
       true,
       true,
       false,
       {},
       Array{true, true, false},
       false},
      {"disable while disconnected",
       true,
       true,
       false,
       false,
       false,
       false,
       {},
       Array{false, false, false},
       true},
      {"disable while connected",
       true,
       true,
       false,
       true,
       false,
       false,
       {},
       Array{false, false, false},
       false},
      {"enabling fails", false, false, false, false, true, false, failure,
       Array{true, false, false}, false},
      {"already enabled, same local access",
       true,
       true,
       false,
       true,
       true,
       false,
       {},
       std::nullopt,
       false},
      {"already disabled, same local access",
       false,
       false,
       true,
       false,
       false,
       true,
       {},
       std::nullopt,
       false},
      // The local-network choice goes with a change of the switch only.
      {"already enabled, other local access",
       true,
       true,
       false,
       true,
       true,
       true,
       {},
       std::nullopt,
       false},
      {"already disabled, other local access",
       false,
       false,
       true,
       false,
       false,
       false,
       {},
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    killSwitch->recorder.clearCalls();
    transitions->recorder.clearCalls();
    // The current state is set through the fake's observables before each request.
    killSwitch->enabledObservable().setValue(c.enabled);
    killSwitch->activeObservable().setValue(c.active);
    killSwitch->allowAccessToLocalNetworksObservable().setValue(c.allowLocal);
    connection->connected().setValue(c.connected);
    killSwitch->setWithEnabledAnswer.answerWith(c.answer);

    auto reply = send("setKillSwitch:allowAccessToLocalNetworks:completion:",
                      {c.requestEnabled, c.requestAllowLocal});
    ASSERT_TRUE(reply);
    // The reply carries the switch's answer, null when it succeeded, and a reply is sent even when
    // nothing is set.
    EXPECT_EQ(*reply, PropertyValue(Array{v::optionalError(c.answer)}));
    auto sets = killSwitch->recorder.calls("setWithEnabled");
    if (c.expectedSet) {
      ASSERT_EQ(sets.size(), 1u);
      EXPECT_EQ(PropertyValue(sets[0].arguments), PropertyValue(*c.expectedSet));
    } else {
      EXPECT_TRUE(sets.empty());
    }
    EXPECT_EQ(transitions->recorder.count("disconnectedKillSwitchDisabledWithVpnSessionManager"),
              c.refreshed ? 1u : 0u);
  }

  // A switch that never answers leaves the request unanswered.
  killSwitch->setWithEnabledAnswer.hold();
  // Disabled beforehand, so that enabling is a change and reaches the switch.
  killSwitch->enabledObservable().setValue(false);
  EXPECT_FALSE(send("setKillSwitch:allowAccessToLocalNetworks:completion:", {true, false}));
}

TEST_F(MainAppRequestsTest, BetaChannelReachesTelemetryOnlyOnceTheChannelChanged) {
  // A failed change replies with its error and leaves telemetry untouched.
  updater->setBetaChannelWithEnabledAnswer.answerWith(platform::Error{"D", 2});
  EXPECT_EQ(send("setBetaChannel:completion:", {true}),
            PropertyValue(Array{v::error(platform::Error{"D", 2})}));
  EXPECT_EQ(pemmit->recorder.count("setBetaUpdateChannel"), 0u);

  // Once the change succeeds, the new channel value is sent to telemetry.
  updater->setBetaChannelWithEnabledAnswer.answerWith(std::nullopt);
  EXPECT_EQ(send("setBetaChannel:completion:", {true}), PropertyValue(Array{PropertyValue()}));
  auto calls = pemmit->recorder.calls("setBetaUpdateChannel");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments, Array{true});
  EXPECT_EQ(PropertyValue(updater->recorder.calls("setBetaChannelWithEnabled").back().arguments),
            PropertyValue(Array{true}));
}

TEST_F(MainAppRequestsTest, TrustedNetworksAreSetAsASetAndJoinedNetworksTrusted) {
  // The stored value is a set, so the repeated "Home" collapses.
  send("setTrustedSSIDs:", {Array{"Home", "Cafe", "Home"}});
  EXPECT_EQ(trusted->get(), (std::set<std::string>{"Cafe", "Home"}));
  auto reply = send("trustedSSIDs:");
  ASSERT_TRUE(reply);
  auto ssids = v::stringsAt(v::arguments(*reply), 0);
  ASSERT_TRUE(ssids);
  // The order of the reply's names is not checked.
  EXPECT_THAT(*ssids, ::testing::UnorderedElementsAre("Home", "Cafe"));

  wifi->unsecureSSIDsValue = {"Airport"};
  wifi->secureSSIDsValue = {"Office"};
  // Both unsecure and secure networks seen are added to the names already trusted.
  send("trustSSIDs");
  EXPECT_EQ(trusted->get(), (std::set<std::string>{"Airport", "Cafe", "Home", "Office"}));
}

// In-product content waiting for the main application (none: nothing waits), the
// preload's outcome, and what follows: the reply, whether the content still waits and
// the handler's call.
struct PreloadCase {
  const char* name;
  std::optional<bool> nag;
  bool keepOnError;
  std::int32_t status;
  platform::OptionalError error;
  // The reply: whether the main application stays open.
  bool expectedKeepOpen;
  bool stillWaits;
  // None means the handler is not run.
  std::optional<std::int64_t> handlerCode;
};

TEST_F(MainAppRequestsTest, PreloadReportDecidesWhetherTheMainApplicationStaysAndTheContentWaits) {
  const platform::Error failure{"NSURLErrorDomain", -1001};
  // Loaded nag content keeps the app open and keeps waiting without running the handler. A nag
  // failing with 404 replies false, stops waiting and hands 404 and the error to the handler;
  // keepOnError turns that reply to true. Status 200 with an error counts as failed. Failing
  // content that is not a nag still replies true. With nothing waiting, the reply follows the
  // status alone.
  const PreloadCase cases[] = {
      {"nag loaded", true, false, 200, {}, true, true, {}},
      {"nag not found", true, false, 404, failure, false, false, 404},
      {"nag not found, kept open on error", true, true, 404, {}, true, false, 404},
      {"nag answered 200 with an error", true, false, 200, failure, false, false, 200},
      {"other content failed", false, false, 500, failure, true, false, 500},
      {"nothing waits, loaded", {}, false, 200, {}, true, false, {}},
      {"nothing waits, failed", {}, false, 500, {}, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears content left waiting by the previous case.
    listener->takeWaitingYpmContent();
    std::mutex mutex;
    std::vector<CloseCall> calls;
    if (c.nag) {
      listener->notifyYpm("https://content", *c.nag, c.keepOnError,
                          [&](bool close, std::int64_t code, const platform::OptionalError& error) {
                            std::lock_guard lock(mutex);
                            calls.push_back({close, code, error});
                          });
    }
    auto reply = send("ypmPreloadCompleteWithHttpStatusCode:error:completion:",
                      {c.status, v::optionalError(c.error)});
    EXPECT_EQ(reply, PropertyValue(Array{c.expectedKeepOpen}));
    EXPECT_EQ(listener->waitingYpmContent().has_value(), c.stillWaits);
    std::lock_guard lock(mutex);
    ASSERT_EQ(calls.size(), c.handlerCode ? 1u : 0u);
    if (c.handlerCode) {
      // The handler is never told to close in these cases.
      EXPECT_FALSE(calls[0].close);
      EXPECT_EQ(calls[0].code, *c.handlerCode);
      EXPECT_EQ(calls[0].error, c.error);
    }
  }
}

TEST_F(MainAppRequestsTest, WaitingContentIsOfferedUntilItsWindowCloses) {
  // With nothing waiting, the reply is a null address and false.
  EXPECT_EQ(send("ypmUrlToPreload:"), PropertyValue(Array{PropertyValue(), false}));

  std::vector<CloseCall> calls;
  listener->notifyYpm("https://nag", true, false,
                      [&](bool close, std::int64_t code, const platform::OptionalError& error) {
                        calls.push_back({close, code, error});
                      });
  // Offering does not take the content: asking twice gives the same address and nag flag.
  EXPECT_EQ(send("ypmUrlToPreload:"), PropertyValue(Array{"https://nag", true}));
  EXPECT_EQ(send("ypmUrlToPreload:"), PropertyValue(Array{"https://nag", true}));

  for (bool byJavascript : {true, false}) {
    // These closes name another address, yet they release the waiting content, and the handler
    // runs once with code 200 and no error.
    send("ypmWindowClosedForUrl:byJavascript:", {"https://other", byJavascript});
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].close);
  EXPECT_EQ(calls[0].code, 200);
  EXPECT_FALSE(calls[0].error);
  EXPECT_FALSE(listener->waitingYpmContent());
}

TEST_F(MainAppRequestsTest, NagIsShownOnlyWhenTheBuilderGivesAnAddress) {
  // Element 9 has no canned address yet, so nothing is kept and nothing is launched.
  send("showNagForElement:additionalParams:", {9, Dictionary{}});
  EXPECT_FALSE(listener->waitingYpmContent());
  EXPECT_EQ(delegate->recorder.count("launchMainApp:arguments:"), 0u);

  // With an address, the content waits as a nag that does not keep the app open on error, and the
  // main application is launched once.
  ypmUrl->setAnswer(9, {"https://nag9", std::nullopt});
  send("showNagForElement:additionalParams:", {9, Dictionary{{"k", "v"}}});
  auto content = listener->waitingYpmContent();
  ASSERT_TRUE(content);
  EXPECT_EQ(content->url, "https://nag9");
  EXPECT_TRUE(content->nag);
  EXPECT_FALSE(content->keepAppOpenedOnError);
  EXPECT_EQ(delegate->recorder.count("launchMainApp:arguments:"), 1u);
}

TEST_F(MainAppRequestsTest, ToasterIsSkippedOverAFullScreenApplication) {
  // While an application is shown full screen, the toaster is not opened.
  toaster->setFullScreenApplication("Player");
  send("openToasterWithURL:", {"https://toast"});
  EXPECT_EQ(toaster->recorder.count("openUrl"), 0u);
  toaster->setFullScreenApplication(std::nullopt);
  send("openToasterWithURL:", {"https://toast"});
  EXPECT_EQ(toaster->url(), "https://toast");
}

TEST_F(MainAppRequestsTest, SpeedTestRunsOnTheDescribedLocationsAndSendsEachResult) {
  // A real loopback connection is used here, because each result is sent to the connected main
  // application.
  auto pair = platform::xpc::Connection::makeLoopbackPair(platform::DispatchQueue::create("double"),
                                                          serviceQueue);
  testing::MainAppDouble app(pair.client, {});
  ASSERT_TRUE(listener->shouldAcceptNewConnection(pair.service));
  // Settling inside the wait lets the handshake's queue steps run before each check.
  ASSERT_TRUE(platform::testing::waitUntil([&] {
    settle();
    return listener->mainAppInForegroundModeConnected();
  }));

  const auto de = place("de", "de.example");
  auto reply = std::make_shared<std::optional<PropertyValue>>();
  // Only the dictionary that describes a location is kept; the one without location keys and the
  // plain string are dropped.
  exported.at("startSpeedTestWithLocations:completion:")(
      PropertyValue(Array{Array{de->dictionary(), Dictionary{{"nothing", 1}}, "text"}}),
      [reply](PropertyValue value) { *reply = std::move(value); });
  settle();
  auto starts = speedTest->recorder.calls("startWithLocations");
  ASSERT_EQ(starts.size(), 1u);
  // The one described location reaches the speed test as a one-element list.
  EXPECT_EQ(starts[0].arguments, Array{Array{testing::recordedValue(*de)}});

  SpeedTestResult result{de, 0, SpeedTestType::download, 0.5, 12.5};
  // Each result is sent to the main application as it comes, while the request itself stays
  // unanswered.
  ASSERT_TRUE(speedTest->startWithLocationsResult.completeNext(result));
  settle();
  ASSERT_TRUE(platform::testing::waitUntil(
      [&] { return app.callbacks()->recorder.count("speedTestResult") == 1; }));
  // The result arrives in its dictionary form.
  EXPECT_EQ(app.callbacks()->recorder.calls("speedTestResult")[0].arguments,
            Array{result.dictionary()});
  EXPECT_FALSE(*reply);
  // The reply is sent only when the run itself completes, here with no error.
  ASSERT_TRUE(speedTest->startWithLocationsAnswer.completeNext(std::nullopt));
  EXPECT_EQ(*reply, PropertyValue(Array{PropertyValue()}));
}

}  // namespace
}  // namespace quillet
