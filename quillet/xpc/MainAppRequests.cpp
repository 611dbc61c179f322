/*
 * Serves the main application's requests inside the agent, each by handing it to one of the
 * services in the shared ServiceContainer. Most requests are queued through onOperationsQueue onto
 * the listener's operations queue. There the container is looked up afresh, and the work is
 * dropped if this object or the container has gone. A few requests call their service straight
 * away on the caller's thread, and work that touches the toaster or the status item hops on from
 * the operations queue to the main queue. Replies are either passed to the service or built from
 * its results, as in the location requests, which chain the location list with a current or
 * optimal FQDN lookup. When a needed service is missing, the reply is usually never called.
 */
#include "quillet/xpc/MainAppRequests.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "quillet/contracts/HLCLocation.h"
#include "quillet/core/AgentLog.h"
#include "quillet/core/HalcyraErrorDomain.h"

namespace quillet {

namespace {

// The criteria mode and the keep-country flag with which the last location falls back
// to an optimal one.
constexpr std::int32_t kLastLocationCriteriaMode = 1;
constexpr bool kLastLocationKeepCountry = true;

// The status that counts as a successful in-product page load, together with having no error. It
// is also reported to the close handler when a window closes normally.
constexpr std::int32_t kHttpOk = 200;

// Extra query parameters of an in-product address as texts; values that have no
// plain text form are left out.
YPMURL::Parameters queryParameters(const platform::PropertyValue::Dictionary& dictionary) {
  // Checks are tried in order: string, then Boolean by its type, then integer, then real. Booleans
  // are caught by their type before asInteger is tried, so they always become "1" or "0". Example:
  // {"a": true, "n": 3, "x": 2.5} gives a="1", n="3", x="2.5".
  YPMURL::Parameters parameters;
  for (const auto& [key, value] : dictionary) {
    if (const auto* text = value.asString()) {
      parameters.emplace(key, *text);
    } else if (value.type() == platform::PropertyValue::Type::Boolean) {
      parameters.emplace(key, *value.asBool() ? "1" : "0");
    } else if (auto integer = value.asInteger()) {
      parameters.emplace(key, std::to_string(*integer));
    } else if (auto real = value.asReal()) {
      char buffer[64];
      // 64 characters are more than the shortest form of any double needs. If to_chars still
      // fails, the key is left out rather than sent empty.
      auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *real);
      if (error == std::errc()) parameters.emplace(key, std::string(buffer, end));
    }
  }
  return parameters;
}

}  // namespace

// The allow-list that launchMainAppWithArguments filters against. The function-local static is
// built once, on first use.
const std::vector<std::string>& MainAppRequests::mainAppArguments() {
  static const std::vector<std::string> arguments{"backgroundMode",
                                                  "postponedForegroundActivation"};
  return arguments;
}

// Instances must be owned by a shared_ptr because on() relies on weak_from_this. An object not
// owned that way gives an empty weak pointer, so every queued request would be dropped.
std::shared_ptr<MainAppRequests> MainAppRequests::create(Dependencies dependencies) {
  return std::shared_ptr<MainAppRequests>(new MainAppRequests(std::move(dependencies)));
}

// The container, app delegate and toaster are only ever reached through lock(), so their loss is
// tolerated. listener_ and mainQueue_ are dereferenced directly and must be set.
MainAppRequests::MainAppRequests(Dependencies dependencies)
    : container_(std::move(dependencies.container)),
      listener_(std::move(dependencies.listener)),
      appDelegate_(std::move(dependencies.appDelegate)),
      toaster_(std::move(dependencies.toaster)),
      mainQueue_(std::move(dependencies.mainQueue)) {}

// Null once the container has been destroyed; every caller checks before use.
std::shared_ptr<ServiceContainer> MainAppRequests::container() const { return container_.lock(); }

std::shared_ptr<HelperAppDelegate> MainAppRequests::appDelegate() const {
  return appDelegate_.lock();
}

// Only a weak reference to this object rides in the queued block, so pending work does not keep it
// alive. If this object or the container is gone when the block runs, the work is skipped silently
// and any reply it holds is never called.
void MainAppRequests::on(platform::DispatchQueue& queue, Work work) {
  queue.async([weakSelf = weak_from_this(), work = std::move(work)] {
    auto self = weakSelf.lock();
    if (!self) return;
    if (auto container = self->container()) work(*self, *container);
  });
}

// Most requests pass through here, so they run one after another on the listener's operations
// queue rather than on the thread that delivered them.
void MainAppRequests::onOperationsQueue(Work work) {
  on(*listener_->operationsQueue(), std::move(work));
}

void MainAppRequests::onMainQueue(Work work) { on(*mainQueue_, std::move(work)); }

// User notifications

void MainAppRequests::didActivateNotification(const common::SecureUserNotification& notification) {
  // Runs on the caller's thread, not the operations queue; a missing container or notification
  // center makes it a no-op.
  auto root = container();
  if (!root) return;
  if (auto center = root->userNotificationCenter()) center->didActivateNotification(notification);
}

void MainAppRequests::didDismissNotification(const common::SecureUserNotification& notification) {
  auto root = container();
  if (!root) return;
  if (auto center = root->userNotificationCenter()) center->didDismissNotification(notification);
}

void MainAppRequests::testUserNotifications(Reply reply) {
  // The test notifications get an empty completion; only testXpc receives the caller's reply.
  // Without a notification center the reply is never called.
  onOperationsQueue([reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
    auto center = root.userNotificationCenter();
    if (!center) return;
    center->testAllNotifications([] {});
    center->testXpc(reply);
  });
}

// Account

void MainAppRequests::account(TextReply reply) {
  onOperationsQueue([reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
    // Answers with the sign-in service's primary email; without that service there is no answer.
    if (auto signIn = root.accountSignIn()) reply(signIn->accountPrimaryEmail());
  });
}

// In-product messaging addresses

void MainAppRequests::applicationLaunchedURL(UrlErrorReply reply) {
  // The reply goes straight to the URL builder, which answers with a URL or an error.
  onOperationsQueue([reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
    if (auto builder = root.ypmUrl()) builder->appLaunchedURL(reply);
  });
}

void MainAppRequests::bannerURL(UrlErrorReply reply) {
  onOperationsQueue([reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
    if (auto builder = root.ypmUrl()) builder->bannerURL(reply);
  });
}

void MainAppRequests::tutorialURL(UrlErrorReply reply) {
  onOperationsQueue([reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
    if (auto builder = root.ypmUrl()) builder->tutorialURL(reply);
  });
}

void MainAppRequests::faqURL(UrlErrorReply reply) {
  // This variant offers no such page; the caller learns so instead of waiting forever.
  const std::string reason = "Method faqURL: not implemented in this variant";
  // Unlike the other address requests, this one answers at once on the caller's thread, so it
  // replies even when the container is gone.
  AgentLog("%s", reason.c_str());
  if (reply) reply(std::nullopt, platform::Error{"NSInternalInconsistencyException", 0, reason});
}

void MainAppRequests::ypmURLWithElement(std::int64_t element, const Dictionary& additionalParams,
                                        UrlErrorReply reply) {
  // The extra parameters are converted to text on the caller's thread before queueing, so only the
  // converted map is kept; values with no text form never reach the builder.
  onOperationsQueue([element, parameters = queryParameters(additionalParams),
                     reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
    if (auto builder = root.ypmUrl()) builder->urlWithElement(element, parameters, reply);
  });
}

void MainAppRequests::ypmUrlToPreload(PreloadReply reply) {
  // The waiting content is read on the caller's thread, but the answer is posted to the operations
  // queue. This bypasses on(), so it replies even if this object or the container is gone. With
  // nothing waiting, the answer is no URL and false.
  auto content = listener_->waitingYpmContent();
  listener_->operationsQueue()->async([content = std::move(content), reply = std::move(reply)] {
    if (content) {
      reply(content->url, content->nag);
    } else {
      reply(std::nullopt, false);
    }
  });
}

void MainAppRequests::ypmPreloadCompleteWithHttpStatusCode(std::int32_t statusCode,
                                                           const OptionalError& error,
                                                           BoolReply keepOpenReply) {
  // keepOpen comes out as (content waiting and not a nag) or keepAppOpenedOnError or loaded.
  // Example: a nag with keepAppOpenedOnError false and status 404 gives false, and its close
  // handler is called with 404 and the error. Status 200 with no error gives true and leaves the
  // content waiting.
  onOperationsQueue([statusCode, error, reply = std::move(keepOpenReply)](MainAppRequests& self,
                                                                          ServiceContainer&) {
    auto content = self.listener_->waitingYpmContent();
    bool keepOpen = false;
    bool keepOnError = false;
    if (content) {
      keepOpen = !content->nag;
      keepOnError = content->keepAppOpenedOnError;
    }
    const bool loaded = statusCode == kHttpOk && !error;
    keepOpen = keepOpen || keepOnError || loaded;
    if (reply) reply(keepOpen);
    // A page that loaded stays until its window closes.
    if (loaded) return;
    // Taking the content clears it, so its close handler runs at most once; a later window-closed
    // request then finds nothing.
    auto taken = self.listener_->takeWaitingYpmContent();
    if (taken && taken->closeWindowHandler) taken->closeWindowHandler(false, statusCode, error);
  });
}

void MainAppRequests::ypmWindowClosedForUrl(const std::string&, bool) {
  // The URL and flag are not used: whatever content is waiting is taken, and its handler hears
  // status 200 with no error. A repeated call finds nothing to take.
  onOperationsQueue([](MainAppRequests& self, ServiceContainer&) {
    auto taken = self.listener_->takeWaitingYpmContent();
    if (taken && taken->closeWindowHandler) taken->closeWindowHandler(false, kHttpOk, std::nullopt);
  });
}

void MainAppRequests::showNagForElement(std::int64_t element, const Dictionary& additionalParams) {
  onOperationsQueue([element, parameters = queryParameters(additionalParams)](
                        MainAppRequests& self, ServiceContainer& root) {
    auto builder = root.ypmUrl();
    if (!builder) return;
    // The listener is held weakly inside the builder's completion, which may run later; if it has
    // gone, or no URL was built, the nag is not shown. The builder's error and the notification's
    // outcome are both discarded.
    std::weak_ptr<AgentXpcListener> listener = self.listener_;
    builder->urlWithElement(
        element, parameters, [listener](std::optional<YPMURL::Url> url, platform::OptionalError) {
          auto strong = listener.lock();
          if (!url || !strong) return;
          strong->notifyYpm(*url, true, false, [](bool, std::int64_t, const OptionalError&) {});
        });
  });
}

void MainAppRequests::openToasterWithURL(const std::string& url) {
  // Taken in turn with the other requests; the toaster itself lives on the main thread.
  onOperationsQueue([url](MainAppRequests& self, ServiceContainer&) {
    self.onMainQueue([url](MainAppRequests& onMain, ServiceContainer&) {
      auto toaster = onMain.toaster_.lock();
      if (!toaster) return;
      // While another application is full screen, the URL is logged and dropped, not kept for
      // later.
      if (auto application = toaster->detectFullScreenMode()) {
        AgentLogInfo("%s application is in a full screen mode, skipping toaster with url %s",
                     application->c_str(), url.c_str());
        return;
      }
      toaster->openUrl(url);
    });
  });
}

// Update channel

void MainAppRequests::betaChannelWithCompletion(BoolErrorReply reply) {
  // Runs on the caller's thread and hands the reply to the updater; without a container or
  // updater, no answer is sent.
  auto root = container();
  if (!root) return;
  if (auto updater = root->updater()) updater->betaChannel(std::move(reply));
}

void MainAppRequests::setBetaChannel(bool enabled, ErrorReply reply) {
  auto root = container();
  if (!root) return;
  auto updater = root->updater();
  if (!updater) return;
  // Held weakly so the updater's completion does not keep the telemetry client alive.
  std::weak_ptr<PemmitClient> pemmit = root->pemmitClient();
  updater->setBetaChannelWithEnabled(
      enabled, [enabled, pemmit, reply = std::move(reply)](const OptionalError& error) {
        // The telemetry client learns the new channel only after the updater reports success. The
        // caller is answered with the updater's result either way, once the updater exists.
        if (!error) {
          if (auto client = pemmit.lock()) client->setBetaUpdateChannel(enabled);
        }
        if (reply) reply(error);
      });
}

// Telemetry

void MainAppRequests::pemmitStartNewActivitySession() {
  // The telemetry requests send no answer; each does nothing when the telemetry client is missing.
  onOperationsQueue([](MainAppRequests&, ServiceContainer& root) {
    if (auto pemmit = root.pemmitClient()) pemmit->startNewActivitySession();
  });
}

void MainAppRequests::pemmitTrackClickActivityAction(const std::string& action,
                                                     const std::string& category,
                                                     const std::optional<std::string>& label,
                                                     const std::string& view) {
  // The strings are captured by value because the referenced arguments do not outlive this call,
  // while the queued block does.
  onOperationsQueue([action, category, label, view](MainAppRequests&, ServiceContainer& root) {
    if (auto pemmit = root.pemmitClient()) {
      pemmit->trackClickActivityAction(action, category, label, view);
    }
  });
}

void MainAppRequests::pemmitTrackYpmActivityAction(const std::string& action,
                                                   const std::string& category,
                                                   const std::string& label,
                                                   const std::string& view, Date requestTime,
                                                   Date responseTime, Date renderTime) {
  // [=] copies every argument, including the three times, into the block for the same reason.
  onOperationsQueue([=](MainAppRequests&, ServiceContainer& root) {
    if (auto pemmit = root.pemmitClient()) {
      pemmit->trackYpmActivityAction(action, category, label, view, requestTime, responseTime,
                                     renderTime);
    }
  });
}

void MainAppRequests::pemmitTrackViewActivity(const std::string& view) {
  onOperationsQueue([view](MainAppRequests&, ServiceContainer& root) {
    if (auto pemmit = root.pemmitClient()) pemmit->trackViewActivity(view);
  });
}

void MainAppRequests::pemmitTrackActivityWithType(const std::string& type,
                                                  const std::string& action,
                                                  const std::string& category,
                                                  const std::string& label, const std::string& view,
                                                  Date requestTime, Date responseTime,
                                                  Date renderTime) {
  onOperationsQueue([=](MainAppRequests&, ServiceContainer& root) {
    if (auto pemmit = root.pemmitClient()) {
      pemmit->trackActivityWithType(type, action, category, label, view, requestTime, responseTime,
                                    renderTime);
    }
  });
}

void MainAppRequests::sendUserFeedback(const Dictionary& feedback) {
  // The feedback dictionary is copied into the block and passed whole to the telemetry client.
  onOperationsQueue([feedback](MainAppRequests&, ServiceContainer& root) {
    if (auto pemmit = root.pemmitClient()) pemmit->usersFeedback(feedback);
  });
}

void MainAppRequests::herrikConfigurationForSection(const std::string& section,
                                                    const std::string& field,
                                                    OptionalDictionaryReply reply) {
  onOperationsQueue(
      [section, field, reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
        auto herrik = root.herrik();
        // Answers only when both the configuration service and a reply exist.
        if (herrik && reply) reply(herrik->propertiesWithSection(section, field));
      });
}

void MainAppRequests::setCrashReporterDisabledByUser(bool disabled) {
  // Runs on the caller's thread rather than queued.
  auto root = container();
  if (!root) return;
  if (auto crashReporter = root->crashReporter()) crashReporter->setDisabledByUser(disabled);
}

// Connection

namespace {

// Used by every connection request below, since none of them answers the caller; the session
// manager's outcome is discarded.
void ignoreOutcome(const platform::OptionalError&) {}

}  // namespace

void MainAppRequests::changeIpAddress() {
  // The shared defaults are synchronized before the delegate's change-IP action runs; each step is
  // skipped on its own if its object is missing.
  onOperationsQueue([](MainAppRequests& self, ServiceContainer& root) {
    if (auto defaults = root.suiteDefaults()) defaults->synchronize();
    if (auto delegate = self.appDelegate()) delegate->statusBarChangeIpAddress();
  });
}

void MainAppRequests::connectWithReason(std::int32_t reason) {
  onOperationsQueue([reason](MainAppRequests&, ServiceContainer& root) {
    if (auto session = root.vpnSessionManager()) session->connectWithReason(reason, ignoreOutcome);
  });
}

void MainAppRequests::connectToOptimalWithReason(std::int32_t reason) {
  onOperationsQueue([reason](MainAppRequests&, ServiceContainer& root) {
    if (auto session = root.vpnSessionManager()) {
      session->connectToOptimalWithReason(reason, ignoreOutcome);
    }
  });
}

void MainAppRequests::connectToFreeCountryWithReason(std::int32_t reason) {
  onOperationsQueue([reason](MainAppRequests&, ServiceContainer& root) {
    if (auto session = root.vpnSessionManager()) {
      session->connectToFreeCountryWithReason(reason, ignoreOutcome);
    }
  });
}

void MainAppRequests::connectWithReason(std::int32_t reason, const Dictionary& location) {
  // The location dictionary is parsed on the operations queue; if HLCLocation::create yields
  // nothing, the request is dropped without any log or answer.
  onOperationsQueue([reason, location](MainAppRequests&, ServiceContainer& root) {
    std::shared_ptr<const HLCLocation> place = HLCLocation::create(location);
    if (!place) return;
    if (auto session = root.vpnSessionManager()) {
      session->connectWithReason(reason, std::move(place), ignoreOutcome);
    }
  });
}

void MainAppRequests::connectWithReason(std::int32_t reason, const std::string& countryId,
                                        const std::optional<std::string>& stateId) {
  // stateId may be empty, in which case only the country is passed on.
  onOperationsQueue([reason, countryId, stateId](MainAppRequests&, ServiceContainer& root) {
    if (auto session = root.vpnSessionManager()) {
      session->connectWithReason(reason, countryId, stateId, ignoreOutcome);
    }
  });
}

void MainAppRequests::disconnectWithReason(std::int32_t reason) {
  onOperationsQueue([reason](MainAppRequests&, ServiceContainer& root) {
    if (auto session = root.vpnSessionManager()) {
      session->disconnectWithReason(reason, ignoreOutcome);
    }
  });
}

void MainAppRequests::scheduleConnectCaptivePortalConnect() {
  onOperationsQueue([](MainAppRequests&, ServiceContainer& root) {
    // Asks the session manager to connect once the captive portal allows it, rather than
    // connecting now.
    if (auto session = root.vpnSessionManager()) session->connectWhenCaptivePortalAuthorized();
  });
}

void MainAppRequests::scheduleIpAddressChange() {
  onOperationsQueue([](MainAppRequests&, ServiceContainer& root) {
    if (auto scheduler = root.ipChangeScheduler()) scheduler->scheduleIpAddressChange();
  });
}

void MainAppRequests::vpnConnectionConnected(ConnectionReply reply) {
  onOperationsQueue([reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
    auto connection = root.vpnConnection();
    // Answers with the connection's current connected and connecting values, read at the moment
    // the block runs.
    if (connection && reply)
      reply(connection->connected().value(), connection->connecting().value());
  });
}

void MainAppRequests::vpnGlobalStatus(DictionaryReply reply) {
  onOperationsQueue([reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
    if (auto session = root.vpnSessionManager()) {
      // Asks for the global status with no connection error and no extra detail, passing the reply
      // through.
      session->globalStatusWithConnectionError(std::nullopt, nullptr, std::nullopt, reply);
    }
  });
}

void MainAppRequests::ipInfo(DictionaryReply reply) {
  onOperationsQueue([reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
    auto info = root.vpnConnectionIpInfo();
    if (!info) return;
    // A missing dictionary is answered as an empty one, so once the IP-info service exists the
    // caller always gets a dictionary.
    info->dictionary([reply](const std::optional<Dictionary>& dictionary) {
      if (reply) reply(dictionary.value_or(Dictionary{}));
    });
  });
}

// Locations

void MainAppRequests::locationList(DictionaryErrorReply reply) {
  onOperationsQueue([reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
    auto controller = root.hlcManagerv4();
    if (!controller) return;
    // An error is forwarded as given, even alongside a list; no list becomes an empty optional.
    controller->locationListWithCompletion(
        [reply](std::shared_ptr<const HLCLocationList> list, const OptionalError& error) {
          reply(list ? std::optional(list->dictionary()) : std::nullopt, error);
        });
  });
}

void MainAppRequests::lastLocation(DictionaryErrorReply reply) {
  // Order: fetch the list; try the FQDN of the server in use; if it is not in the list, fall back
  // to the optimal FQDN with mode 1, keeping the country. Example: the current server was dropped
  // from the list, so the optimal location is answered. Without a VPN manager the current-server
  // step is skipped.
  onOperationsQueue([reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
    auto controller = root.hlcManagerv4();
    if (!controller) return;
    std::weak_ptr<HLCManagerv4> weakController = controller;
    auto connection = root.vpnConnection();
    // Null when there is no VPN connection service, which sends the request straight to the
    // optimal fallback.
    std::weak_ptr<VpnManager> weakManager = connection ? connection->vpnManager() : nullptr;
    controller->locationListWithCompletion(
        [reply, weakController, weakManager](std::shared_ptr<const HLCLocationList> list,
                                             const OptionalError& listError) {
          if (!list) {
            reply(std::nullopt, listError);
            return;
          }
          // The optimal location stands in when the server in use is not in the list.
          auto optimal = [reply, weakController, list] {
            auto strong = weakController.lock();
            if (!strong) return;
            strong->optimalLocationFqdnWithCriteriaMode(
                kLastLocationCriteriaMode, kLastLocationKeepCountry, std::nullopt, std::nullopt,
                [reply, list](const std::optional<std::string>& fqdn, const OptionalError& error) {
                  // An optimal FQDN that is not in the list, or no FQDN at all, ends in an error:
                  // the lookup's own error or kNoUsableAnswer.
                  auto location = fqdn ? list->locationWithFqdn(*fqdn) : nullptr;
                  if (location) {
                    reply(location->dictionary(), error);
                  } else {
                    reply(std::nullopt,
                          error ? error
                                : HalcyraErrorDomain::make(HalcyraErrorDomain::kNoUsableAnswer));
                  }
                });
          };
          auto manager = weakManager.lock();
          if (!manager) {
            optimal();
            return;
          }
          manager->currentFqdn(
              [reply, list, optimal](const std::optional<std::string>& fqdn, const OptionalError&) {
                auto location = fqdn ? list->locationWithFqdn(*fqdn) : nullptr;
                if (location) {
                  reply(location->dictionary(), std::nullopt);
                } else {
                  optimal();
                }
              });
        });
  });
}

void MainAppRequests::optimalLocationWithCriteriaMode(std::int32_t criteriaMode, bool keepCountry,
                                                      const std::optional<std::string>& countryId,
                                                      const std::optional<std::string>& stateId,
                                                      DictionaryErrorReply reply) {
  // The list is fetched first so that a list failure is reported as such before any optimal
  // lookup.
  onOperationsQueue([criteriaMode, keepCountry, countryId, stateId, reply = std::move(reply)](
                        MainAppRequests&, ServiceContainer& root) {
    auto controller = root.hlcManagerv4();
    if (!controller) return;
    std::weak_ptr<HLCManagerv4> weakController = controller;
    controller->locationListWithCompletion(
        [=](std::shared_ptr<const HLCLocationList> list, const OptionalError& listError) {
          if (!list) {
            reply(std::nullopt, listError);
            return;
          }
          auto strong = weakController.lock();
          if (!strong) return;
          strong->optimalLocationFqdnWithCriteriaMode(
              criteriaMode, keepCountry, countryId, stateId,
              [reply, list](const std::optional<std::string>& fqdn, const OptionalError& error) {
                if (!fqdn) {
                  reply(std::nullopt, error);
                  return;
                }
                std::shared_ptr<const HLCLocation> location = list->locationWithFqdn(*fqdn);
                // Unlike lastLocation, an FQDN missing from the list is still answered, with a
                // location built from the bare FQDN and the fallback key. Any lookup error travels
                // alongside it.
                if (!location) location = HLCLocation::create(*fqdn, HLCLocation::kFallbackKey);
                reply(location->dictionary(), error);
              });
        });
  });
}

void MainAppRequests::optimalLocationFqdnWithCriteriaMode(
    std::int32_t criteriaMode, bool keepCountry, const std::optional<std::string>& countryId,
    const std::optional<std::string>& stateId, TextErrorReply reply) {
  // Answers with the bare FQDN from the controller, without fetching the location list.
  onOperationsQueue([criteriaMode, keepCountry, countryId, stateId, reply = std::move(reply)](
                        MainAppRequests&, ServiceContainer& root) {
    if (auto controller = root.hlcManagerv4()) {
      controller->optimalLocationFqdnWithCriteriaMode(criteriaMode, keepCountry, countryId, stateId,
                                                      reply);
    }
  });
}

void MainAppRequests::optimalLocationRefreshCache() {
  onOperationsQueue([](MainAppRequests& self, ServiceContainer&) {
    // Hands the cache refresh to the app delegate; nothing is answered.
    if (auto delegate = self.appDelegate()) delegate->optimalLocationRefreshCache();
  });
}

void MainAppRequests::recommendedLocations(ArrayErrorReply reply) {
  // FQDNs are turned into locations in their given order; unknown ones are skipped, and repeats
  // are kept once. Example: [a, b, a2, c], where a2 equals a's location and c is not listed, gives
  // [a, b]. With no FQDNs and no error, the answer is an empty array.
  onOperationsQueue([reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
    auto controller = root.hlcManagerv4();
    if (!controller) return;
    std::weak_ptr<HLCManagerv4> weakController = controller;
    controller->locationListWithCompletion(
        [reply, weakController](std::shared_ptr<const HLCLocationList> list,
                                const OptionalError& listError) {
          // A list that comes with an error is not used; a missing list with no error answers two
          // empty optionals.
          if (!list || listError) {
            reply(std::nullopt, listError);
            return;
          }
          auto strong = weakController.lock();
          if (!strong) return;
          strong->recommendedLocationFqdns(
              [reply, list](const std::optional<std::vector<std::string>>& fqdns,
                            const OptionalError& error) {
                if (error) {
                  reply(std::nullopt, error);
                  return;
                }
                std::vector<std::shared_ptr<const HLCLocation>> added;
                Array result;
                for (const auto& fqdn : fqdns.value_or(std::vector<std::string>{})) {
                  auto location = list->locationWithFqdn(fqdn);
                  if (!location) continue;
                  // Compares the locations themselves, not the pointers, so two FQDNs that resolve
                  // to equal locations count once.
                  auto same = [&](const auto& other) { return *other == *location; };
                  if (std::any_of(added.begin(), added.end(), same)) continue;
                  added.push_back(location);
                  result.push_back(location->dictionary());
                }
                reply(std::move(result), std::nullopt);
              });
        });
  });
}

// Kill switch

void MainAppRequests::killSwitchWithCompletion(KillSwitchReply reply) {
  onOperationsQueue([reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
    auto killSwitch = root.killSwitch();
    if (!killSwitch) return;
    killSwitch->state(
        [reply](bool enabled, bool, bool allowAccessToLocalNetworks, const OptionalError& error) {
          reply(enabled, allowAccessToLocalNetworks, error);
        });
  });
}

void MainAppRequests::setKillSwitch(bool enabled, bool allowAccessToLocalNetworks,
                                    ErrorReply reply) {
  // Missing the kill switch or the connection service ends the request with no answer. If the
  // switch is already in the wanted state, success is answered at once. Otherwise the change is
  // applied, the caller is answered, and after success with the VPN not connected the
  // session-manager transition runs, whether enabling or disabling.
  onOperationsQueue([enabled, allowAccessToLocalNetworks, reply = std::move(reply)](
                        MainAppRequests&, ServiceContainer& root) {
    auto killSwitch = root.killSwitch();
    auto connection = root.vpnConnection();
    if (!killSwitch || !connection) return;
    auto answer = [reply](const OptionalError& error) {
      if (reply) reply(error);
    };
    if (killSwitch->enabled() == enabled) {
      // Nothing changes, the local-network choice included; the caller still hears back.
      answer(std::nullopt);
      return;
    }
    // The block takes hold at once only over a running connection.
    const bool active = enabled && connection->connected().value();
    // Weak pointers let the kill switch's completion run without keeping these services alive; if
    // any of the three has gone, the transition step is skipped.
    std::weak_ptr<VpnConnection> weakConnection = connection;
    std::weak_ptr<VpnSessionManagerTransitions> weakTransitions =
        root.vpnSessionManagerTransitions();
    std::weak_ptr<VpnSessionManagerProtocol> weakSession = root.vpnSessionManager();
    killSwitch->setWithEnabled(
        enabled, active, allowAccessToLocalNetworks,
        [answer, weakConnection, weakTransitions, weakSession](const OptionalError& error) {
          answer(error);
          if (error) return;
          auto vpn = weakConnection.lock();
          auto transitions = weakTransitions.lock();
          auto session = weakSession.lock();
          if (vpn && transitions && session && !vpn->connected().value()) {
            transitions->disconnectedKillSwitchDisabledWithVpnSessionManager(*session);
          }
        });
  });
}

// Network diagnostics and speed test

void MainAppRequests::networkDiagnosticsWithPid(std::int32_t pid, std::int32_t trigger,
                                                ResultReply reply) {
  // Runs on the caller's thread and gives the diagnostics service the whole container along with
  // the pid and trigger.
  auto root = container();
  if (!root) return;
  if (auto diagnostics = root->networkDiagnostics()) {
    diagnostics->networkDiagnosticsWithServiceContainer(*root, pid, trigger, std::move(reply));
  }
}

void MainAppRequests::networkDiagnosticsCancel(ErrorReply reply) {
  // Also runs on the caller's thread; the reply is passed to the diagnostics service.
  auto root = container();
  if (!root) return;
  if (auto diagnostics = root->networkDiagnostics()) {
    diagnostics->networkDiagnosticsCancelWithServiceContainer(*root, std::move(reply));
  }
}

void MainAppRequests::speedTestLocations(ArrayErrorReply reply) {
  onOperationsQueue([reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
    // The controller answers with the speed-test locations directly through the reply.
    if (auto controller = root.hlcManagerv4()) controller->speedTestLocationsArray(reply);
  });
}

void MainAppRequests::startSpeedTestWithLocations(const Array& locations, ErrorReply reply) {
  onOperationsQueue(
      [locations, reply = std::move(reply)](MainAppRequests& self, ServiceContainer& root) {
        // Entries that are not dictionaries, or that do not parse as locations, are skipped; an
        // empty list is still passed to the speed test. Each result is pushed to the main
        // application as a notification through the weakly held listener, while the reply answers
        // only the start.
        auto speedTest = root.speedTest();
        if (!speedTest) return;
        std::vector<std::shared_ptr<const HLCLocation>> places;
        for (const auto& entry : locations) {
          const auto* dictionary = entry.asDictionary();
          if (!dictionary) continue;
          if (auto place = HLCLocation::create(*dictionary)) places.push_back(std::move(place));
        }
        std::weak_ptr<AgentXpcListener> listener = self.listener_;
        speedTest->startWithLocations(
            places,
            [listener](const SpeedTestResult& result) {
              auto strong = listener.lock();
              if (!strong) return;
              strong->notify([dictionary = result.dictionary()](HelperAppNotification& app) {
                app.speedTestResult(dictionary);
              });
            },
            reply);
      });
}

void MainAppRequests::stopSpeedTest(ErrorReply reply) {
  onOperationsQueue([reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
    if (auto speedTest = root.speedTest()) speedTest->stopWithCompletion(reply);
  });
}

void MainAppRequests::openSpeedTest() {
  onOperationsQueue([](MainAppRequests& self, ServiceContainer&) {
    // Opens the speed test through the app delegate's status bar action; nothing is answered.
    if (auto delegate = self.appDelegate()) delegate->statusBarOpenSpeedTest();
  });
}

// Application

void MainAppRequests::installationType(InstallationTypeReply reply) {
  // Answers only when the delegate and a reply both exist.
  onOperationsQueue([reply = std::move(reply)](MainAppRequests& self, ServiceContainer&) {
    auto delegate = self.appDelegate();
    if (delegate && reply) reply(delegate->installationType());
  });
}

void MainAppRequests::initializationBackgroundModeComplete() {}

void MainAppRequests::initializationMainAppComplete() {
  // Called on the caller's thread, not queued.
  listener_->mainAppInitializationComplete();
}

void MainAppRequests::isMainAppRunning(BoolReply reply) {
  onOperationsQueue([reply = std::move(reply)](MainAppRequests& self, ServiceContainer&) {
    // Answers whether the main application is connected in foreground mode, according to the
    // listener.
    if (reply) reply(self.listener_->mainAppInForegroundModeConnected());
  });
}

void MainAppRequests::launchMainAppWithArguments(const std::vector<std::string>& arguments) {
  // Example: ["backgroundMode", "--debug"] launches with ["backgroundMode"] and logs that
  // "--debug" was dropped. Order and repeats of allowed arguments are kept.
  onOperationsQueue([arguments](MainAppRequests& self, ServiceContainer&) {
    // The main application is started only in the ways it knows; anything else a
    // caller asks for is not passed on to it.
    const auto& known = mainAppArguments();
    std::vector<std::string> passed;
    for (const auto& argument : arguments) {
      if (std::find(known.begin(), known.end(), argument) != known.end()) {
        passed.push_back(argument);
      } else {
        AgentLog("Dropping unknown main app launch argument \"%s\"", argument.c_str());
      }
    }
    if (auto delegate = self.appDelegate()) delegate->launchMainApp(false, passed);
  });
}

void MainAppRequests::openMainAppWithHash(const std::optional<std::string>& hash) {
  onOperationsQueue([hash](MainAppRequests& self, ServiceContainer&) {
    if (auto delegate = self.appDelegate()) delegate->openMainAppWithHash(hash);
  });
}

void MainAppRequests::openPreferencesWithHash(const std::optional<std::string>& hash) {
  onOperationsQueue([hash](MainAppRequests& self, ServiceContainer&) {
    if (auto delegate = self.appDelegate()) delegate->openPreferencesWithHash(hash);
  });
}

void MainAppRequests::prepareForTerminate(Reply reply) {
  // The delegate is given the reply; if the delegate has gone, no answer is sent.
  onOperationsQueue([reply = std::move(reply)](MainAppRequests& self, ServiceContainer&) {
    if (auto delegate = self.appDelegate()) delegate->prepareForTerminate(reply);
  });
}

void MainAppRequests::statusItemHidden(BoolReply reply) {
  // Read on the operations queue, while setStatusItemHidden writes on the main queue.
  onOperationsQueue([reply = std::move(reply)](MainAppRequests& self, ServiceContainer&) {
    auto delegate = self.appDelegate();
    auto controller = delegate ? delegate->statusBarController() : nullptr;
    if (controller && reply) reply(controller->statusItemHidden());
  });
}

void MainAppRequests::setStatusItemHidden(bool hidden) {
  // Queued on the operations queue first so that it keeps its order among the other requests, then
  // moved to the main queue for the status bar.
  onOperationsQueue([hidden](MainAppRequests& self, ServiceContainer&) {
    self.onMainQueue([hidden](MainAppRequests& onMain, ServiceContainer&) {
      auto delegate = onMain.appDelegate();
      if (auto controller = delegate ? delegate->statusBarController() : nullptr) {
        controller->setStatusItemHidden(hidden);
      }
    });
  });
}

// Wi-Fi and trusted networks

void MainAppRequests::wifiStatus(ArrayReply reply) {
  onOperationsQueue([reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
    if (auto tracker = root.wifiTracker()) tracker->wifiStatus(reply);
  });
}

void MainAppRequests::trustedSSIDs(StringsReply reply) {
  onOperationsQueue([reply = std::move(reply)](MainAppRequests&, ServiceContainer& root) {
    // Answers only when the trusted-networks service and a reply both exist.
    auto trusted = root.trustedNetworks();
    if (!trusted || !reply) return;
    auto ssids = trusted->get();
    reply(std::vector<std::string>(ssids.begin(), ssids.end()));
  });
}

void MainAppRequests::setTrustedSSIDs(const std::vector<std::string>& ssids) {
  // Replaces the trusted set as a whole; repeats collapse and the order is lost. Example: ["Home",
  // "Home", "Cafe"] becomes {"Cafe", "Home"}.
  onOperationsQueue([ssids](MainAppRequests&, ServiceContainer& root) {
    if (auto trusted = root.trustedNetworks()) {
      trusted->set(std::set<std::string>(ssids.begin(), ssids.end()));
    }
  });
}

void MainAppRequests::trustSSIDs() {
  // Adds every SSID the tracker currently reports, unsecured and secured, to the trusted set in
  // two separate calls; existing entries are never removed.
  onOperationsQueue([](MainAppRequests&, ServiceContainer& root) {
    auto tracker = root.wifiTracker();
    auto trusted = root.trustedNetworks();
    if (!tracker || !trusted) return;
    auto unsecured = tracker->unsecureSSIDs();
    trusted->add(std::set<std::string>(unsecured.begin(), unsecured.end()));
    auto secured = tracker->secureSSIDs();
    trusted->add(std::set<std::string>(secured.begin(), secured.end()));
  });
}

}  // namespace quillet
