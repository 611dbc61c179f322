/*
 * Plays the helper application's protocol toward the main application in tests. Each method logs
 * its name and arguments in recorder, which is given the construction queue. Methods carrying a
 * reply pass it to an answer member named after the method; all others only log. No state is kept
 * between calls: connection, kill switch, speed test and SSID calls change nothing the fake later
 * reports, so every answer comes from what the test supplies through the answer members.
 */
#include "quillet/testing/FakeHelperAppProtocol.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

// The queue is moved into recorder, the only member that receives it here.
FakeHelperAppProtocol::FakeHelperAppProtocol(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

void FakeHelperAppProtocol::didActivateNotification(
    const common::SecureUserNotification& notification) {
  // Activation and dismissal are logged under separate names with the whole notification, so tests
  // can tell them apart.
  recorder.record("didActivateNotification", {recordedValue(notification)});
}

void FakeHelperAppProtocol::didDismissNotification(
    const common::SecureUserNotification& notification) {
  recorder.record("didDismissNotification", {recordedValue(notification)});
}

void FakeHelperAppProtocol::account(TextReply reply) {
  recorder.record("account");
  // The reply is not called here; it is handed to accountAnswer.
  accountAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::applicationLaunchedURL(UrlErrorReply reply) {
  recorder.record("applicationLaunchedURL");
  // The four URL queries share UrlErrorReply but each has its own answer member, so answering
  // bannerURL does not answer faqURL.
  applicationLaunchedURLAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::bannerURL(UrlErrorReply reply) {
  recorder.record("bannerURL");
  bannerURLAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::faqURL(UrlErrorReply reply) {
  recorder.record("faqURL");
  faqURLAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::tutorialURL(UrlErrorReply reply) {
  recorder.record("tutorialURL");
  tutorialURLAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::ypmUrlToPreload(PreloadReply reply) {
  recorder.record("ypmUrlToPreload");
  // The reply goes to ypmUrlToPreloadAnswer, which is separate from the keep-open reply of
  // ypmPreloadCompleteWithHttpStatusCode.
  ypmUrlToPreloadAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::ypmPreloadCompleteWithHttpStatusCode(std::int32_t statusCode,
                                                                 const OptionalError& error,
                                                                 BoolReply keepOpenReply) {
  // The status code and error are logged, then keepOpenReply goes to its member; the fake itself
  // never decides whether to keep the window open.
  recorder.record("ypmPreloadCompleteWithHttpStatusCode",
                  {recordedValue(statusCode), recordedValue(error)});
  ypmPreloadCompleteWithHttpStatusCodeKeepOpenReply.handle(std::move(keepOpenReply));
}

void FakeHelperAppProtocol::ypmWindowClosedForUrl(const std::string& url, bool byJavascript) {
  // Window closing is only logged, with the URL and whether script closed it.
  recorder.record("ypmWindowClosedForUrl", {recordedValue(url), recordedValue(byJavascript)});
}

void FakeHelperAppProtocol::ypmURLWithElement(std::int64_t element,
                                              const Dictionary& additionalParams,
                                              UrlErrorReply reply) {
  // element and additionalParams are logged for both ypmURLWithElement and showNagForElement, but
  // only this one takes a reply.
  recorder.record("ypmURLWithElement", {recordedValue(element), recordedValue(additionalParams)});
  ypmURLWithElementAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::showNagForElement(std::int64_t element,
                                              const Dictionary& additionalParams) {
  recorder.record("showNagForElement", {recordedValue(element), recordedValue(additionalParams)});
}

void FakeHelperAppProtocol::openToasterWithURL(const std::string& url) {
  recorder.record("openToasterWithURL", {recordedValue(url)});
}

void FakeHelperAppProtocol::betaChannelWithCompletion(BoolErrorReply reply) {
  // Reading and setting the beta channel answer through separate members; setBetaChannel changes
  // nothing that betaChannelWithCompletion returns.
  recorder.record("betaChannelWithCompletion");
  betaChannelWithCompletionAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::setBetaChannel(bool enabled, ErrorReply reply) {
  recorder.record("setBetaChannel", {recordedValue(enabled)});
  setBetaChannelAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::pemmitStartNewActivitySession() {
  // Starts no session; the call is only logged.
  recorder.record("pemmitStartNewActivitySession");
}

void FakeHelperAppProtocol::pemmitTrackClickActivityAction(const std::string& action,
                                                           const std::string& category,
                                                           const std::optional<std::string>& label,
                                                           const std::string& view) {
  // label may be absent here, unlike in pemmitTrackYpmActivityAction, where it is a plain string.
  recorder.record("pemmitTrackClickActivityAction", {recordedValue(action), recordedValue(category),
                                                     recordedValue(label), recordedValue(view)});
}

void FakeHelperAppProtocol::pemmitTrackYpmActivityAction(const std::string& action,
                                                         const std::string& category,
                                                         const std::string& label,
                                                         const std::string& view, Date requestTime,
                                                         Date responseTime, Date renderTime) {
  // All three times are logged as given, in request, response, render order.
  recorder.record(
      "pemmitTrackYpmActivityAction",
      {recordedValue(action), recordedValue(category), recordedValue(label), recordedValue(view),
       recordedValue(requestTime), recordedValue(responseTime), recordedValue(renderTime)});
}

void FakeHelperAppProtocol::pemmitTrackViewActivity(const std::string& view) {
  recorder.record("pemmitTrackViewActivity", {recordedValue(view)});
}

void FakeHelperAppProtocol::pemmitTrackActivityWithType(const std::string& type,
                                                        const std::string& action,
                                                        const std::string& category,
                                                        const std::string& label,
                                                        const std::string& view, Date requestTime,
                                                        Date responseTime, Date renderTime) {
  // Same as the ypm tracker plus a leading type argument, giving eight logged values in all.
  recorder.record("pemmitTrackActivityWithType",
                  {recordedValue(type), recordedValue(action), recordedValue(category),
                   recordedValue(label), recordedValue(view), recordedValue(requestTime),
                   recordedValue(responseTime), recordedValue(renderTime)});
}

void FakeHelperAppProtocol::sendUserFeedback(const Dictionary& feedback) {
  // The feedback dictionary is logged as passed; nothing is sent.
  recorder.record("sendUserFeedback", {recordedValue(feedback)});
}

// Only logged; changing the address has no effect on what ipInfo answers.
void FakeHelperAppProtocol::changeIpAddress() { recorder.record("changeIpAddress"); }

void FakeHelperAppProtocol::connectWithReason(std::int32_t reason) {
  // The three connectWithReason overloads log under selector-style names ending in their argument
  // labels, so the record tells which overload ran; the optimal and free-country variants use
  // plain names.
  recorder.record("connectWithReason:", {recordedValue(reason)});
}

void FakeHelperAppProtocol::connectToOptimalWithReason(std::int32_t reason) {
  recorder.record("connectToOptimalWithReason", {recordedValue(reason)});
}

void FakeHelperAppProtocol::connectToFreeCountryWithReason(std::int32_t reason) {
  recorder.record("connectToFreeCountryWithReason", {recordedValue(reason)});
}

void FakeHelperAppProtocol::connectWithReason(std::int32_t reason, const Dictionary& location) {
  // The location dictionary is logged whole along with the reason.
  recorder.record("connectWithReason:location:", {recordedValue(reason), recordedValue(location)});
}

void FakeHelperAppProtocol::connectWithReason(std::int32_t reason, const std::string& countryId,
                                              const std::optional<std::string>& stateId) {
  // An absent stateId is still placed in the list, keeping the record at three values for every
  // call of this overload.
  recorder.record("connectWithReason:countryId:stateId:",
                  {recordedValue(reason), recordedValue(countryId), recordedValue(stateId)});
}

void FakeHelperAppProtocol::disconnectWithReason(std::int32_t reason) {
  // Disconnecting is only logged; vpnConnectionConnected still answers from its own member.
  recorder.record("disconnectWithReason", {recordedValue(reason)});
}

void FakeHelperAppProtocol::scheduleConnectCaptivePortalConnect() {
  // Captive-portal and IP-change scheduling are logged and otherwise ignored.
  recorder.record("scheduleConnectCaptivePortalConnect");
}

void FakeHelperAppProtocol::scheduleIpAddressChange() {
  recorder.record("scheduleIpAddressChange");
}

void FakeHelperAppProtocol::vpnConnectionConnected(ConnectionReply reply) {
  recorder.record("vpnConnectionConnected");
  // Connection status, global status and IP info each have their own answer member;
  // vpnGlobalStatus and ipInfo share DictionaryReply.
  vpnConnectionConnectedAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::vpnGlobalStatus(DictionaryReply reply) {
  recorder.record("vpnGlobalStatus");
  vpnGlobalStatusAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::ipInfo(DictionaryReply reply) {
  recorder.record("ipInfo");
  ipInfoAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::lastLocation(DictionaryErrorReply reply) {
  recorder.record("lastLocation");
  // lastLocation and locationList share DictionaryErrorReply but answer separately.
  lastLocationAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::locationList(DictionaryErrorReply reply) {
  recorder.record("locationList");
  locationListAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::optimalLocationWithCriteriaMode(
    std::int32_t criteriaMode, bool keepCountry, const std::optional<std::string>& countryId,
    const std::optional<std::string>& stateId, DictionaryErrorReply reply) {
  // All four criteria are logged for both optimal-location queries; the dictionary and FQDN
  // variants then use different reply types and members.
  recorder.record("optimalLocationWithCriteriaMode",
                  {recordedValue(criteriaMode), recordedValue(keepCountry),
                   recordedValue(countryId), recordedValue(stateId)});
  optimalLocationWithCriteriaModeAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::optimalLocationFqdnWithCriteriaMode(
    std::int32_t criteriaMode, bool keepCountry, const std::optional<std::string>& countryId,
    const std::optional<std::string>& stateId, TextErrorReply reply) {
  recorder.record("optimalLocationFqdnWithCriteriaMode",
                  {recordedValue(criteriaMode), recordedValue(keepCountry),
                   recordedValue(countryId), recordedValue(stateId)});
  optimalLocationFqdnWithCriteriaModeAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::optimalLocationRefreshCache() {
  // No completion here: refreshing the cache is only logged.
  recorder.record("optimalLocationRefreshCache");
}

void FakeHelperAppProtocol::recommendedLocations(ArrayErrorReply reply) {
  recorder.record("recommendedLocations");
  // recommendedLocations and speedTestLocations share ArrayErrorReply, with separate answer
  // members.
  recommendedLocationsAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::killSwitchWithCompletion(KillSwitchReply reply) {
  recorder.record("killSwitchWithCompletion");
  killSwitchWithCompletionAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::setKillSwitch(bool enabled, bool allowAccessToLocalNetworks,
                                          ErrorReply reply) {
  // Both flags are logged in order, enabled then allowAccessToLocalNetworks; the state read
  // through killSwitchWithCompletion is not changed.
  recorder.record("setKillSwitch",
                  {recordedValue(enabled), recordedValue(allowAccessToLocalNetworks)});
  setKillSwitchAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::networkDiagnosticsWithPid(std::int32_t pid, std::int32_t trigger,
                                                      ResultReply reply) {
  // pid and trigger are logged; no progress is reported from here, and the result comes only from
  // networkDiagnosticsWithPidAnswer.
  recorder.record("networkDiagnosticsWithPid", {recordedValue(pid), recordedValue(trigger)});
  networkDiagnosticsWithPidAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::networkDiagnosticsCancel(ErrorReply reply) {
  recorder.record("networkDiagnosticsCancel");
  // Cancelling does not touch the pending diagnostics reply; each has its own member.
  networkDiagnosticsCancelAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::speedTestLocations(ArrayErrorReply reply) {
  recorder.record("speedTestLocations");
  speedTestLocationsAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::startSpeedTestWithLocations(const Array& locations, ErrorReply reply) {
  // The locations array is logged whole; stopSpeedTest answers through its own member.
  recorder.record("startSpeedTestWithLocations", {recordedValue(locations)});
  startSpeedTestWithLocationsAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::stopSpeedTest(ErrorReply reply) {
  recorder.record("stopSpeedTest");
  stopSpeedTestAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::openSpeedTest() { recorder.record("openSpeedTest"); }

void FakeHelperAppProtocol::installationType(InstallationTypeReply reply) {
  recorder.record("installationType");
  // The installation type comes from installationTypeAnswer, not from a stored value.
  installationTypeAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::initializationBackgroundModeComplete() {
  // Both initialization notices are only logged.
  recorder.record("initializationBackgroundModeComplete");
}

void FakeHelperAppProtocol::initializationMainAppComplete() {
  recorder.record("initializationMainAppComplete");
}

void FakeHelperAppProtocol::isMainAppRunning(BoolReply reply) {
  recorder.record("isMainAppRunning");
  // Whether the main app runs is answered by isMainAppRunningAnswer; launchMainAppWithArguments
  // does not change it.
  isMainAppRunningAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::launchMainAppWithArguments(const std::vector<std::string>& arguments) {
  // The arguments are logged as one list.
  recorder.record("launchMainAppWithArguments", {recordedValue(arguments)});
}

void FakeHelperAppProtocol::openMainAppWithHash(const std::optional<std::string>& hash) {
  recorder.record("openMainAppWithHash", {recordedValue(hash)});
}

void FakeHelperAppProtocol::openPreferencesWithHash(const std::optional<std::string>& hash) {
  recorder.record("openPreferencesWithHash", {recordedValue(hash)});
}

void FakeHelperAppProtocol::prepareForTerminate(Reply reply) {
  recorder.record("prepareForTerminate");
  // The termination reply goes to prepareForTerminateAnswer; nothing is torn down.
  prepareForTerminateAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::setCrashReporterDisabledByUser(bool disabled) {
  // The crash-reporting switch is only logged; nothing reads it back.
  recorder.record("setCrashReporterDisabledByUser", {recordedValue(disabled)});
}

void FakeHelperAppProtocol::herrikConfigurationForSection(const std::string& section,
                                                          const std::string& field,
                                                          OptionalDictionaryReply reply) {
  // section and field are logged in that order before the optional dictionary reply is handed
  // over.
  recorder.record("herrikConfigurationForSection", {recordedValue(section), recordedValue(field)});
  herrikConfigurationForSectionAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::statusItemHidden(BoolReply reply) {
  recorder.record("statusItemHidden");
  // setStatusItemHidden below does not change what statusItemHidden answers.
  statusItemHiddenAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::setStatusItemHidden(bool hidden) {
  recorder.record("setStatusItemHidden", {recordedValue(hidden)});
}

void FakeHelperAppProtocol::testUserNotifications(Reply reply) {
  recorder.record("testUserNotifications");
  testUserNotificationsAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::wifiStatus(ArrayReply reply) {
  recorder.record("wifiStatus");
  // Wi-Fi status and trusted SSIDs are each answered by their own member.
  wifiStatusAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::trustedSSIDs(StringsReply reply) {
  recorder.record("trustedSSIDs");
  trustedSSIDsAnswer.handle(std::move(reply));
}

void FakeHelperAppProtocol::setTrustedSSIDs(const std::vector<std::string>& ssids) {
  // The list is logged whole; trustedSSIDs keeps answering from trustedSSIDsAnswer, and trustSSIDs
  // is only logged.
  recorder.record("setTrustedSSIDs", {recordedValue(ssids)});
}

void FakeHelperAppProtocol::trustSSIDs() { recorder.record("trustSSIDs"); }

}  // namespace quillet::testing
