/*
 * Declares the agent-side object that answers the main application's calls of HelperAppProtocol.
 * It is built only through create, which owns it by shared_ptr so that enable_shared_from_this can
 * hand queued work a handle to it. A request with a reply parameter answers through that callback;
 * one without returns nothing to the caller. Queued work is a Work callable that receives both the
 * instance and the container as references, so its body does not need to check either for null.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/HelperAppDelegate.h"
#include "quillet/contracts/HelperAppProtocol.h"
#include "quillet/contracts/ServiceContainer.h"
#include "quillet/contracts/ToasterWindowController.h"
#include "quillet/xpc/AgentXpcListener.h"

namespace quillet {

// Serves the requests of the connected main application by handing each to the agent
// service it concerns. Most run one at a time on the listener's operations queue and
// only start their service's work there; the rest run on the thread that delivered
// them. A reply goes when the service answers; nothing here throws.
class MainAppRequests final : public HelperAppProtocol,
                              public std::enable_shared_from_this<MainAppRequests> {
 public:
  // Everything create needs; each part has a matching const member that is set once at
  // construction and cannot be swapped later.
  struct Dependencies {
    // The composition root, held weakly: it owns this object.
    std::weak_ptr<ServiceContainer> container;
    // Held strongly, unlike the container and the delegate, so the listener stays alive as long as
    // this object does.
    std::shared_ptr<AgentXpcListener> listener;
    // Weak, because the delegate may be gone when a request arrives; appDelegate() is the way to
    // reach it.
    std::weak_ptr<HelperAppDelegate> appDelegate;
    // Weak, so this object does not keep a released toaster alive.
    std::weak_ptr<ToasterWindowController> toaster;
    // Where the status item and the toaster are reached.
    std::shared_ptr<platform::DispatchQueue> mainQueue;
  };

  // The only arguments the main application is started with.
  static const std::vector<std::string>& mainAppArguments();

  // The only way to make an instance. enable_shared_from_this works only once the object is owned
  // by a shared_ptr, which is why the constructor is private.
  static std::shared_ptr<MainAppRequests> create(Dependencies dependencies);
  // Not copyable, because a copy would be a second object with its own shared ownership, separate
  // from the instance that queued work refers to.
  MainAppRequests(const MainAppRequests&) = delete;
  MainAppRequests& operator=(const MainAppRequests&) = delete;

  // Notification callbacks take no reply, so the main application gets nothing back from them.
  void didActivateNotification(const common::SecureUserNotification& notification) override;
  void didDismissNotification(const common::SecureUserNotification& notification) override;

  void account(TextReply reply) override;

  void applicationLaunchedURL(UrlErrorReply reply) override;
  void bannerURL(UrlErrorReply reply) override;
  void faqURL(UrlErrorReply reply) override;
  void tutorialURL(UrlErrorReply reply) override;
  void ypmUrlToPreload(PreloadReply reply) override;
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
  // The three connectWithReason overloads differ in how the target is given: this one has only a
  // reason, the next adds a location dictionary, and the third adds a country id with an optional
  // state id.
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
  // Takes the same inputs as optimalLocationFqdnWithCriteriaMode below; this one replies with a
  // dictionary, that one with text.
  void optimalLocationWithCriteriaMode(std::int32_t criteriaMode, bool keepCountry,
                                       const std::optional<std::string>& countryId,
                                       const std::optional<std::string>& stateId,
                                       DictionaryErrorReply reply) override;
  void optimalLocationFqdnWithCriteriaMode(std::int32_t criteriaMode, bool keepCountry,
                                           const std::optional<std::string>& countryId,
                                           const std::optional<std::string>& stateId,
                                           TextErrorReply reply) override;
  // Has no reply, so the caller cannot learn when the refresh has finished.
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

 private:
  using Work = std::function<void(MainAppRequests& self, ServiceContainer& container)>;

  explicit MainAppRequests(Dependencies dependencies);

  // Runs `work` on the operations queue while this object and the container exist.
  void on(platform::DispatchQueue& queue, Work work);
  // Takes no queue argument, unlike on; it serves the requests that run in order on the operations
  // queue.
  void onOperationsQueue(Work work);
  // Runs `work` on the main queue while this object and the container exist.
  void onMainQueue(Work work);
  // Returns a strong reference made from the weak container_. The container may already be gone,
  // so callers must check the result before using it.
  std::shared_ptr<ServiceContainer> container() const;
  // Works like container(): the delegate is held weakly, so the result may be empty.
  std::shared_ptr<HelperAppDelegate> appDelegate() const;

  // Weak because the container owns this object; a shared_ptr here would form a cycle that keeps
  // both alive.
  const std::weak_ptr<ServiceContainer> container_;
  // Like the other members, const and set only in the constructor, so work on any queue reads them
  // without locking.
  const std::shared_ptr<AgentXpcListener> listener_;
  const std::weak_ptr<HelperAppDelegate> appDelegate_;
  const std::weak_ptr<ToasterWindowController> toaster_;
  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
};

}  // namespace quillet
