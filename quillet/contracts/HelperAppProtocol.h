/*
 * Declares the calls a connected main application makes into the agent, grouped under the section
 * comments below. Each call either returns nothing and expects no answer, or takes a reply block
 * whose type fixes what can come back. Many replies pair an optional value with an optional error.
 * Others, such as the dictionary, array and strings replies, carry no optional and no error. The
 * interface also takes on the user-notification delegate calls through its base class.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"
#include "quillet/contracts/UserNotificationsDelegateProtocol.h"

namespace quillet {

// The requests a connected main application sends to the agent. Values are
// property-list values so they cross the connection; addresses are URL texts. A reply
// runs once; a request whose service does not answer sends no reply.
class HelperAppProtocol : public UserNotificationsDelegateProtocol {
 public:
  using Dictionary = platform::PropertyValue::Dictionary;
  using Array = platform::PropertyValue::Array;
  using Date = platform::Clock::WallTime;
  using OptionalError = platform::OptionalError;

  using Reply = std::function<void()>;
  using ErrorReply = std::function<void(const OptionalError& error)>;
  using BoolReply = std::function<void(bool value)>;
  using BoolErrorReply = std::function<void(bool value, const OptionalError& error)>;
  using TextReply = std::function<void(const std::optional<std::string>& text)>;
  using TextErrorReply =
      std::function<void(const std::optional<std::string>& text, const OptionalError& error)>;
  using UrlErrorReply = TextErrorReply;
  using DictionaryReply = std::function<void(const Dictionary& dictionary)>;
  using OptionalDictionaryReply = std::function<void(const std::optional<Dictionary>& dictionary)>;
  using DictionaryErrorReply =
      std::function<void(const std::optional<Dictionary>& dictionary, const OptionalError& error)>;
  using ArrayReply = std::function<void(const Array& array)>;
  using ArrayErrorReply =
      std::function<void(const std::optional<Array>& array, const OptionalError& error)>;
  using StringsReply = std::function<void(const std::vector<std::string>& strings)>;
  using InstallationTypeReply = std::function<void(std::int32_t installationType)>;
  using PreloadReply = std::function<void(const std::optional<std::string>& url, bool nag)>;
  using KillSwitchReply = std::function<void(bool enabled, bool allowAccessToLocalNetworks,
                                             const OptionalError& error)>;
  using ConnectionReply = std::function<void(bool connected, bool connecting)>;
  // Nothing when there is no result to give.
  using ResultReply = std::function<void(const std::optional<std::string>& result)>;

  // Account
  virtual void account(TextReply reply) = 0;

  // In-product messaging addresses
  virtual void applicationLaunchedURL(UrlErrorReply reply) = 0;
  // The banner, FAQ and tutorial addresses share UrlErrorReply, which is the text reply: the
  // address arrives as optional text next to an optional error.
  virtual void bannerURL(UrlErrorReply reply) = 0;
  virtual void faqURL(UrlErrorReply reply) = 0;
  virtual void tutorialURL(UrlErrorReply reply) = 0;
  // This reply has no error slot, only an optional address and the nag flag.
  virtual void ypmUrlToPreload(PreloadReply reply) = 0;
  // The status code and the load error go to the agent, which answers through keepOpenReply.
  virtual void ypmPreloadCompleteWithHttpStatusCode(std::int32_t statusCode,
                                                    const OptionalError& error,
                                                    BoolReply keepOpenReply) = 0;
  virtual void ypmWindowClosedForUrl(const std::string& url, bool byJavascript) = 0;
  // Takes the same element and parameters as showNagForElement, but this call replies with an
  // address.
  virtual void ypmURLWithElement(std::int64_t element, const Dictionary& additionalParams,
                                 UrlErrorReply reply) = 0;
  // One-way: no reply reports whether a nag was shown.
  virtual void showNagForElement(std::int64_t element, const Dictionary& additionalParams) = 0;
  virtual void openToasterWithURL(const std::string& url) = 0;

  // Update channel
  virtual void betaChannelWithCompletion(BoolErrorReply reply) = 0;
  // The reply carries only an error; read the value back with betaChannelWithCompletion.
  virtual void setBetaChannel(bool enabled, ErrorReply reply) = 0;

  // Telemetry
  virtual void pemmitStartNewActivitySession() = 0;
  // The label is optional here, while the other tracking calls require it.
  virtual void pemmitTrackClickActivityAction(const std::string& action,
                                              const std::string& category,
                                              const std::optional<std::string>& label,
                                              const std::string& view) = 0;
  // Takes the same arguments as pemmitTrackActivityWithType, minus the type; the three times are
  // wall-clock values.
  virtual void pemmitTrackYpmActivityAction(const std::string& action, const std::string& category,
                                            const std::string& label, const std::string& view,
                                            Date requestTime, Date responseTime,
                                            Date renderTime) = 0;
  virtual void pemmitTrackViewActivity(const std::string& view) = 0;
  virtual void pemmitTrackActivityWithType(const std::string& type, const std::string& action,
                                           const std::string& category, const std::string& label,
                                           const std::string& view, Date requestTime,
                                           Date responseTime, Date renderTime) = 0;
  // {"sentiment": "positive", "negative" or "dismissed", "option", "message"}
  virtual void sendUserFeedback(const Dictionary& feedback) = 0;

  // Connection
  virtual void changeIpAddress() = 0;
  // None of the connect or disconnect calls has a reply; vpnConnectionConnected is the call that
  // reports the state back.
  virtual void connectWithReason(std::int32_t reason) = 0;
  virtual void connectToOptimalWithReason(std::int32_t reason) = 0;
  virtual void connectToFreeCountryWithReason(std::int32_t reason) = 0;
  // Picks the target from a location dictionary rather than from country and state ids.
  virtual void connectWithReason(std::int32_t reason, const Dictionary& location) = 0;
  // A country without states comes without a state id.
  virtual void connectWithReason(std::int32_t reason, const std::string& countryId,
                                 const std::optional<std::string>& stateId) = 0;
  virtual void disconnectWithReason(std::int32_t reason) = 0;
  virtual void scheduleConnectCaptivePortalConnect() = 0;
  virtual void scheduleIpAddressChange() = 0;
  // Answers with two separate flags, so connected and connecting are reported independently.
  virtual void vpnConnectionConnected(ConnectionReply reply) = 0;
  // The reply type has no optional and no error, so a dictionary is all it can give.
  virtual void vpnGlobalStatus(DictionaryReply reply) = 0;
  virtual void ipInfo(DictionaryReply reply) = 0;

  // Locations
  virtual void lastLocation(DictionaryErrorReply reply) = 0;
  // Unlike the status and IP calls, the location replies may come without a dictionary and with an
  // error.
  virtual void locationList(DictionaryErrorReply reply) = 0;
  // Takes the same four arguments as HLCManagerv4's optimal-location calls; this one answers with
  // a dictionary.
  virtual void optimalLocationWithCriteriaMode(std::int32_t criteriaMode, bool keepCountry,
                                               const std::optional<std::string>& countryId,
                                               const std::optional<std::string>& stateId,
                                               DictionaryErrorReply reply) = 0;
  // Takes the same arguments, but answers with the name as optional text.
  virtual void optimalLocationFqdnWithCriteriaMode(std::int32_t criteriaMode, bool keepCountry,
                                                   const std::optional<std::string>& countryId,
                                                   const std::optional<std::string>& stateId,
                                                   TextErrorReply reply) = 0;
  // One-way: nothing reports when the refresh ends.
  virtual void optimalLocationRefreshCache() = 0;
  virtual void recommendedLocations(ArrayErrorReply reply) = 0;

  // Kill switch
  virtual void killSwitchWithCompletion(KillSwitchReply reply) = 0;
  // Both flags are set together, matching the two values killSwitchWithCompletion gives.
  virtual void setKillSwitch(bool enabled, bool allowAccessToLocalNetworks, ErrorReply reply) = 0;

  // Network diagnostics and speed test
  virtual void networkDiagnosticsWithPid(std::int32_t pid, std::int32_t trigger,
                                         ResultReply reply) = 0;
  // Its reply carries only an error; the diagnostics result itself arrives only through
  // networkDiagnosticsWithPid's reply.
  virtual void networkDiagnosticsCancel(ErrorReply reply) = 0;
  virtual void speedTestLocations(ArrayErrorReply reply) = 0;
  // Takes an array of the same type that speedTestLocations answers with.
  virtual void startSpeedTestWithLocations(const Array& locations, ErrorReply reply) = 0;
  virtual void stopSpeedTest(ErrorReply reply) = 0;
  virtual void openSpeedTest() = 0;

  // Application
  virtual void installationType(InstallationTypeReply reply) = 0;
  virtual void initializationBackgroundModeComplete() = 0;
  virtual void initializationMainAppComplete() = 0;
  virtual void isMainAppRunning(BoolReply reply) = 0;
  // Unlike HelperAppDelegate::launchMainApp, this call reports no error back to the caller.
  virtual void launchMainAppWithArguments(const std::vector<std::string>& arguments) = 0;
  // Without a hash the window opens where it was.
  virtual void openMainAppWithHash(const std::optional<std::string>& hash) = 0;
  virtual void openPreferencesWithHash(const std::optional<std::string>& hash) = 0;
  // The reply takes no arguments, so it can only signal that the call was answered.
  virtual void prepareForTerminate(Reply reply) = 0;
  virtual void setCrashReporterDisabledByUser(bool disabled) = 0;
  // Section and field are passed like Herrik::propertiesWithSection's; an empty optional comes
  // back when there is no matching dictionary.
  virtual void herrikConfigurationForSection(const std::string& section, const std::string& field,
                                             OptionalDictionaryReply reply) = 0;
  virtual void statusItemHidden(BoolReply reply) = 0;
  // One-way; read the value back with statusItemHidden.
  virtual void setStatusItemHidden(bool hidden) = 0;
  virtual void testUserNotifications(Reply reply) = 0;

  // Wi-Fi and trusted networks
  // One entry per scanned network, as WiFiTracker::wifiStatus gives them.
  virtual void wifiStatus(ArrayReply reply) = 0;
  virtual void trustedSSIDs(StringsReply reply) = 0;
  // No reply; read the list back with trustedSSIDs.
  virtual void setTrustedSSIDs(const std::vector<std::string>& ssids) = 0;
  virtual void trustSSIDs() = 0;
};

}  // namespace quillet
