/*
 * Declares a test double for the interface the helper app offers the main application. Each method
 * that takes a reply has exactly one ScriptedCompletion field named after it, so the test can
 * answer that reply on its own. Methods with no reply have no field, and a test can check them
 * only through recorder. Every field is built with the same recorder.
 */
#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/HelperAppProtocol.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// Records the main application's requests. Records every call in `recorder`; completions wait for
// the test (see ScriptedCompletion) and are answered on the queue given at construction, else on
// the answering thread.
class FakeHelperAppProtocol final : public HelperAppProtocol {
 public:
  // The queue is the only constructor argument; every ScriptedCompletion field is built from
  // member initializers, so tests script answers after construction.
  explicit FakeHelperAppProtocol(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  // Notification callbacks carry no reply, so no field answers them and nothing is sent back to
  // the caller.
  void didActivateNotification(const common::SecureUserNotification& notification) override;
  void didDismissNotification(const common::SecureUserNotification& notification) override;
  void account(TextReply reply) override;
  void applicationLaunchedURL(UrlErrorReply reply) override;
  void bannerURL(UrlErrorReply reply) override;
  void faqURL(UrlErrorReply reply) override;
  void tutorialURL(UrlErrorReply reply) override;
  void ypmUrlToPreload(PreloadReply reply) override;
  // Only keepOpenReply waits for the test, in ypmPreloadCompleteWithHttpStatusCodeKeepOpenReply;
  // statusCode and error are inputs only.
  void ypmPreloadCompleteWithHttpStatusCode(std::int32_t statusCode, const OptionalError& error,
                                            BoolReply keepOpenReply) override;
  void ypmWindowClosedForUrl(const std::string& url, bool byJavascript) override;
  void ypmURLWithElement(std::int64_t element, const Dictionary& additionalParams,
                         UrlErrorReply reply) override;
  void showNagForElement(std::int64_t element, const Dictionary& additionalParams) override;
  void openToasterWithURL(const std::string& url) override;
  void betaChannelWithCompletion(BoolErrorReply reply) override;
  void setBetaChannel(bool enabled, ErrorReply reply) override;
  void pemmitStartNewActivitySession() override;
  void pemmitTrackClickActivityAction(const std::string& action, const std::string& category,
                                      const std::optional<std::string>& label,
                                      const std::string& view) override;
  void pemmitTrackYpmActivityAction(const std::string& action, const std::string& category,
                                    const std::string& label, const std::string& view,
                                    Date requestTime, Date responseTime, Date renderTime) override;
  void pemmitTrackViewActivity(const std::string& view) override;
  void pemmitTrackActivityWithType(const std::string& type, const std::string& action,
                                   const std::string& category, const std::string& label,
                                   const std::string& view, Date requestTime, Date responseTime,
                                   Date renderTime) override;
  void sendUserFeedback(const Dictionary& feedback) override;
  void changeIpAddress() override;
  // First of three connectWithReason overloads (reason only, reason with a location dictionary,
  // reason with country and optional state); overload resolution picks one from the arguments, and
  // none of them takes a reply.
  void connectWithReason(std::int32_t reason) override;
  void connectToOptimalWithReason(std::int32_t reason) override;
  void connectToFreeCountryWithReason(std::int32_t reason) override;
  void connectWithReason(std::int32_t reason, const Dictionary& location) override;
  void connectWithReason(std::int32_t reason, const std::string& countryId,
                         const std::optional<std::string>& stateId) override;
  void disconnectWithReason(std::int32_t reason) override;
  void scheduleConnectCaptivePortalConnect() override;
  void scheduleIpAddressChange() override;
  void vpnConnectionConnected(ConnectionReply reply) override;
  void vpnGlobalStatus(DictionaryReply reply) override;
  void ipInfo(DictionaryReply reply) override;
  void lastLocation(DictionaryErrorReply reply) override;
  void locationList(DictionaryErrorReply reply) override;
  // Takes the same inputs as optimalLocationFqdnWithCriteriaMode but answers with a dictionary
  // instead of text; each has its own field, so scripting one leaves the other waiting.
  void optimalLocationWithCriteriaMode(std::int32_t criteriaMode, bool keepCountry,
                                       const std::optional<std::string>& countryId,
                                       const std::optional<std::string>& stateId,
                                       DictionaryErrorReply reply) override;
  void optimalLocationFqdnWithCriteriaMode(std::int32_t criteriaMode, bool keepCountry,
                                           const std::optional<std::string>& countryId,
                                           const std::optional<std::string>& stateId,
                                           TextErrorReply reply) override;
  void optimalLocationRefreshCache() override;
  void recommendedLocations(ArrayErrorReply reply) override;
  void killSwitchWithCompletion(KillSwitchReply reply) override;
  void setKillSwitch(bool enabled, bool allowAccessToLocalNetworks, ErrorReply reply) override;
  void networkDiagnosticsWithPid(std::int32_t pid, std::int32_t trigger,
                                 ResultReply reply) override;
  void networkDiagnosticsCancel(ErrorReply reply) override;
  void speedTestLocations(ArrayErrorReply reply) override;
  void startSpeedTestWithLocations(const Array& locations, ErrorReply reply) override;
  void stopSpeedTest(ErrorReply reply) override;
  void openSpeedTest() override;
  void installationType(InstallationTypeReply reply) override;
  void initializationBackgroundModeComplete() override;
  void initializationMainAppComplete() override;
  void isMainAppRunning(BoolReply reply) override;
  void launchMainAppWithArguments(const std::vector<std::string>& arguments) override;
  void openMainAppWithHash(const std::optional<std::string>& hash) override;
  void openPreferencesWithHash(const std::optional<std::string>& hash) override;
  void prepareForTerminate(Reply reply) override;
  void setCrashReporterDisabledByUser(bool disabled) override;
  void herrikConfigurationForSection(const std::string& section, const std::string& field,
                                     OptionalDictionaryReply reply) override;
  void statusItemHidden(BoolReply reply) override;
  void setStatusItemHidden(bool hidden) override;
  void testUserNotifications(Reply reply) override;
  void wifiStatus(ArrayReply reply) override;
  void trustedSSIDs(StringsReply reply) override;
  void setTrustedSSIDs(const std::vector<std::string>& ssids) override;
  void trustSSIDs() override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  // These fields must stay declared after recorder: C++ initializes members in declaration order,
  // so moving recorder below them would hand each one a reference to a recorder not yet
  // constructed.
  ScriptedCompletion<TextReply> accountAnswer{recorder};
  ScriptedCompletion<UrlErrorReply> applicationLaunchedURLAnswer{recorder};
  // bannerURL, faqURL and tutorialURL share the UrlErrorReply type but not a field, so answering
  // one leaves the others pending.
  ScriptedCompletion<UrlErrorReply> bannerURLAnswer{recorder};
  ScriptedCompletion<UrlErrorReply> faqURLAnswer{recorder};
  ScriptedCompletion<UrlErrorReply> tutorialURLAnswer{recorder};
  ScriptedCompletion<PreloadReply> ypmUrlToPreloadAnswer{recorder};
  // Named for the keepOpenReply parameter rather than with the Answer suffix, because the method's
  // other arguments are not a reply.
  ScriptedCompletion<BoolReply> ypmPreloadCompleteWithHttpStatusCodeKeepOpenReply{recorder};
  ScriptedCompletion<UrlErrorReply> ypmURLWithElementAnswer{recorder};
  ScriptedCompletion<BoolErrorReply> betaChannelWithCompletionAnswer{recorder};
  ScriptedCompletion<ErrorReply> setBetaChannelAnswer{recorder};
  ScriptedCompletion<ConnectionReply> vpnConnectionConnectedAnswer{recorder};
  ScriptedCompletion<DictionaryReply> vpnGlobalStatusAnswer{recorder};
  ScriptedCompletion<DictionaryReply> ipInfoAnswer{recorder};
  ScriptedCompletion<DictionaryErrorReply> lastLocationAnswer{recorder};
  ScriptedCompletion<DictionaryErrorReply> locationListAnswer{recorder};
  ScriptedCompletion<DictionaryErrorReply> optimalLocationWithCriteriaModeAnswer{recorder};
  ScriptedCompletion<TextErrorReply> optimalLocationFqdnWithCriteriaModeAnswer{recorder};
  ScriptedCompletion<ArrayErrorReply> recommendedLocationsAnswer{recorder};
  ScriptedCompletion<KillSwitchReply> killSwitchWithCompletionAnswer{recorder};
  ScriptedCompletion<ErrorReply> setKillSwitchAnswer{recorder};
  ScriptedCompletion<ResultReply> networkDiagnosticsWithPidAnswer{recorder};
  ScriptedCompletion<ErrorReply> networkDiagnosticsCancelAnswer{recorder};
  ScriptedCompletion<ArrayErrorReply> speedTestLocationsAnswer{recorder};
  ScriptedCompletion<ErrorReply> startSpeedTestWithLocationsAnswer{recorder};
  ScriptedCompletion<ErrorReply> stopSpeedTestAnswer{recorder};
  ScriptedCompletion<InstallationTypeReply> installationTypeAnswer{recorder};
  ScriptedCompletion<BoolReply> isMainAppRunningAnswer{recorder};
  // prepareForTerminate's reply carries no value, so answering it only signals completion to the
  // caller.
  ScriptedCompletion<Reply> prepareForTerminateAnswer{recorder};
  ScriptedCompletion<OptionalDictionaryReply> herrikConfigurationForSectionAnswer{recorder};
  ScriptedCompletion<BoolReply> statusItemHiddenAnswer{recorder};
  ScriptedCompletion<Reply> testUserNotificationsAnswer{recorder};
  ScriptedCompletion<ArrayReply> wifiStatusAnswer{recorder};
  ScriptedCompletion<StringsReply> trustedSSIDsAnswer{recorder};
};

}  // namespace quillet::testing
