/*
 * Builds the table the agent exports to the main application, mapping each request selector to a
 * call on a HelperAppProtocol. Each entry first locks a weak reference to the requests object, so
 * once that object is gone messages are silently dropped and no reply is sent. Arguments are read
 * slot by slot with the xpcvalues readers; any unreadable required slot drops the request, again
 * without a reply. Results come back through small builders that pack a callback's values into a
 * reply array in a fixed slot order. Optional values and errors are encoded so that their slots
 * are filled even when empty.
 */
#include "quillet/xpc/HelperAppProtocolExport.h"

#include "quillet/xpc/XpcValues.h"

namespace quillet {

namespace v = xpcvalues;
using platform::OptionalError;
using platform::PropertyValue;
using Method = platform::xpc::Connection::Method;
using Reply = platform::xpc::Connection::Reply;
using Target = std::weak_ptr<HelperAppProtocol>;
using A = const PropertyValue::Array&;
using P = HelperAppProtocol&;
using Dictionary = PropertyValue::Dictionary;

namespace {

template <typename Body>
Method method(const Target& target, Body body) {
  // target is a weak_ptr, so the table never keeps the requests object alive; a failed lock means
  // neither the body nor the reply runs.
  return [target, body](const PropertyValue& arguments, Reply reply) {
    if (auto strong = target.lock()) body(*strong, v::arguments(arguments), std::move(reply));
  };
}

void answer(const Reply& reply, PropertyValue::Array values) {
  // A null reply leaves the values unsent.
  if (reply) reply(PropertyValue(std::move(values)));
}

// Reply shape [error]: a single slot that holds the optional error and is filled even when there
// is no error.
auto errorReply(const Reply& reply) {
  return [reply](const OptionalError& error) { answer(reply, {v::optionalError(error)}); };
}

// Reply shape [text, error], used by the URL requests, by ypmURLWithElement and by the fqdn
// lookup.
auto textErrorReply(const Reply& reply) {
  return [reply](const std::optional<std::string>& text, const OptionalError& error) {
    answer(reply, {v::optionalString(text), v::optionalError(error)});
  };
}

auto boolReply(const Reply& reply) {
  return [reply](bool value) { answer(reply, {value}); };
}

// Reply shape [dictionary], for callbacks that take a plain dictionary rather than an optional
// one.
auto dictionaryReply(const Reply& reply) {
  return [reply](const Dictionary& dictionary) { answer(reply, {dictionary}); };
}

auto dictionaryErrorReply(const Reply& reply) {
  return [reply](const std::optional<Dictionary>& dictionary, const OptionalError& error) {
    answer(reply, {v::optionalDictionary(dictionary), v::optionalError(error)});
  };
}

// Reply shape [array, error], shared by recommendedLocations and speedTestLocations.
auto arrayErrorReply(const Reply& reply) {
  return [reply](const std::optional<PropertyValue::Array>& array, const OptionalError& error) {
    answer(reply, {v::optionalArray(array), v::optionalError(error)});
  };
}

// The four arguments of the optimal-location requests.
struct OptimalCriteria {
  std::int32_t mode;
  bool keepCountry;
  // countryId and stateId may hold no value; only their slots must be readable.
  std::optional<std::string> countryId;
  std::optional<std::string> stateId;
};

std::optional<OptimalCriteria> optimalCriteria(A a) {
  auto mode = v::int32At(a, 0);
  auto keep = v::boolAt(a, 1);
  auto country = v::optionalStringAt(a, 2);
  auto state = v::optionalStringAt(a, 3);
  // Every slot must read for the request to go on: for example, mode 2 and keepCountry false with
  // no country or state give {2, false, none, none}, while a string in slot 0 yields nullopt and
  // the request is dropped.
  if (!mode || !keep || !country || !state) return std::nullopt;
  return OptimalCriteria{*mode, *keep, *country, *state};
}

}  // namespace

platform::xpc::Connection::ExportedObject exportHelperAppProtocol(Target target) {
  platform::xpc::Connection::ExportedObject o;
  // Wraps each body with method, capturing the table and the target by reference; add is used only
  // inside this function, while both are alive.
  auto add = [&](std::string name, auto body) { o[std::move(name)] = method(target, body); };

  add("didActivateNotification:", [](P t, A a, Reply) {
    if (auto n = v::notificationAt(a, 0)) t.didActivateNotification(*n);
  });
  add("didDismissNotification:", [](P t, A a, Reply) {
    if (auto n = v::notificationAt(a, 0)) t.didDismissNotification(*n);
  });
  add("account:", [](P t, A, Reply r) {
    // The account answer is a single slot that may hold no text.
    t.account(
        [r](const std::optional<std::string>& text) { answer(r, {v::optionalString(text)}); });
  });
  add("applicationLaunchedURL:",
      [](P t, A, Reply r) { t.applicationLaunchedURL(textErrorReply(r)); });
  add("bannerURL:", [](P t, A, Reply r) { t.bannerURL(textErrorReply(r)); });
  add("faqURL:", [](P t, A, Reply r) { t.faqURL(textErrorReply(r)); });
  add("tutorialURL:", [](P t, A, Reply r) { t.tutorialURL(textErrorReply(r)); });
  add("ypmUrlToPreload:", [](P t, A, Reply r) {
    // Replies [url, nag]; url may be absent, while nag is always sent.
    t.ypmUrlToPreload([r](const std::optional<std::string>& url, bool nag) {
      answer(r, {v::optionalString(url), nag});
    });
  });
  add("ypmPreloadCompleteWithHttpStatusCode:error:completion:", [](P t, A a, Reply r) {
    auto status = v::int32At(a, 0);
    auto error = v::optionalErrorAt(a, 1);
    // The HTTP status and the optional error must both read; the target's bool result becomes a
    // one-slot reply.
    if (status && error) t.ypmPreloadCompleteWithHttpStatusCode(*status, *error, boolReply(r));
  });
  add("ypmWindowClosedForUrl:byJavascript:", [](P t, A a, Reply) {
    auto url = v::stringAt(a, 0);
    auto byJavascript = v::boolAt(a, 1);
    // byJavascript is tested for presence only, so a false value still reaches the target.
    if (url && byJavascript) t.ypmWindowClosedForUrl(*url, *byJavascript);
  });
  add("ypmURLWithElement:additionalParams:completion:", [](P t, A a, Reply r) {
    auto element = v::int64At(a, 0);
    auto params = v::dictionaryAt(a, 1);
    // element is read as a 64-bit integer and the params as a dictionary; if either slot fails to
    // read, the request is dropped and no text is answered.
    if (element && params) t.ypmURLWithElement(*element, *params, textErrorReply(r));
  });
  add("showNagForElement:additionalParams:", [](P t, A a, Reply) {
    auto element = v::int64At(a, 0);
    auto params = v::dictionaryAt(a, 1);
    if (element && params) t.showNagForElement(*element, *params);
  });
  add("openToasterWithURL:", [](P t, A a, Reply) {
    if (auto url = v::stringAt(a, 0)) t.openToasterWithURL(*url);
  });
  add("betaChannelWithCompletion:", [](P t, A, Reply r) {
    t.betaChannelWithCompletion([r](bool enabled, const OptionalError& error) {
      answer(r, {enabled, v::optionalError(error)});
    });
  });
  add("setBetaChannel:completion:", [](P t, A a, Reply r) {
    // enabled is checked only for presence, so switching the beta channel off is forwarded; the
    // answer is a lone error slot.
    if (auto enabled = v::boolAt(a, 0)) t.setBetaChannel(*enabled, errorReply(r));
  });
  add("pemmitStartNewActivitySession", [](P t, A, Reply) { t.pemmitStartNewActivitySession(); });
  add("pemmitTrackClickActivityAction:category:label:view:", [](P t, A a, Reply) {
    auto action = v::stringAt(a, 0);
    auto category = v::stringAt(a, 1);
    auto label = v::optionalStringAt(a, 2);
    auto view = v::stringAt(a, 3);
    // Only label may be absent; action, category and view are required.
    if (action && category && label && view) {
      t.pemmitTrackClickActivityAction(*action, *category, *label, *view);
    }
  });
  add("pemmitTrackYpmActivityAction:category:label:view:requestTime:responseTime:renderTime:",
      [](P t, A a, Reply) {
        auto action = v::stringAt(a, 0);
        auto category = v::stringAt(a, 1);
        auto label = v::stringAt(a, 2);
        auto view = v::stringAt(a, 3);
        auto request = v::dateAt(a, 4);
        auto response = v::dateAt(a, 5);
        auto render = v::dateAt(a, 6);
        // All seven slots must read, the last three as dates; one bad slot drops the whole
        // tracking call.
        if (action && category && label && view && request && response && render) {
          t.pemmitTrackYpmActivityAction(*action, *category, *label, *view, *request, *response,
                                         *render);
        }
      });
  add("pemmitTrackViewActivity:", [](P t, A a, Reply) {
    if (auto view = v::stringAt(a, 0)) t.pemmitTrackViewActivity(*view);
  });
  add("pemmitTrackActivityWithType:action:category:label:view:requestTime:responseTime:"
      "renderTime:",
      [](P t, A a, Reply) {
        auto type = v::stringAt(a, 0);
        auto action = v::stringAt(a, 1);
        auto category = v::stringAt(a, 2);
        auto label = v::stringAt(a, 3);
        auto view = v::stringAt(a, 4);
        auto request = v::dateAt(a, 5);
        auto response = v::dateAt(a, 6);
        auto render = v::dateAt(a, 7);
        // Same pattern with the type in front, so every index shifts by one and the dates sit at
        // slots 5 to 7.
        if (type && action && category && label && view && request && response && render) {
          t.pemmitTrackActivityWithType(*type, *action, *category, *label, *view, *request,
                                        *response, *render);
        }
      });
  add("sendUserFeedback:", [](P t, A a, Reply) {
    if (auto feedback = v::dictionaryAt(a, 0)) t.sendUserFeedback(*feedback);
  });
  add("changeIpAddress", [](P t, A, Reply) { t.changeIpAddress(); });
  add("connectWithReason:", [](P t, A a, Reply) {
    if (auto reason = v::int32At(a, 0)) t.connectWithReason(*reason);
  });
  add("connectToOptimalWithReason:", [](P t, A a, Reply) {
    if (auto reason = v::int32At(a, 0)) t.connectToOptimalWithReason(*reason);
  });
  add("connectToFreeCountryWithReason:", [](P t, A a, Reply) {
    if (auto reason = v::int32At(a, 0)) t.connectToFreeCountryWithReason(*reason);
  });
  // Three selectors reach three connectWithReason overloads, told apart by their argument slots:
  // reason alone, reason plus a location dictionary, or reason plus country and optional state.
  add("connectWithReason:location:", [](P t, A a, Reply) {
    auto reason = v::int32At(a, 0);
    auto location = v::dictionaryAt(a, 1);
    if (reason && location) t.connectWithReason(*reason, *location);
  });
  add("connectWithReason:countryId:stateId:", [](P t, A a, Reply) {
    auto reason = v::int32At(a, 0);
    auto country = v::stringAt(a, 1);
    auto state = v::optionalStringAt(a, 2);
    // stateId may be absent, but countryId may not.
    if (reason && country && state) t.connectWithReason(*reason, *country, *state);
  });
  add("disconnectWithReason:", [](P t, A a, Reply) {
    if (auto reason = v::int32At(a, 0)) t.disconnectWithReason(*reason);
  });
  add("scheduleConnectCaptivePortalConnect",
      [](P t, A, Reply) { t.scheduleConnectCaptivePortalConnect(); });
  add("scheduleIpAddressChange", [](P t, A, Reply) { t.scheduleIpAddressChange(); });
  add("vpnConnectionConnected:", [](P t, A, Reply r) {
    t.vpnConnectionConnected([r](bool connected, bool connecting) {
      // Replies [connected, connecting] as two bools.
      answer(r, {connected, connecting});
    });
  });
  add("vpnGlobalStatus:", [](P t, A, Reply r) { t.vpnGlobalStatus(dictionaryReply(r)); });
  add("ipInfo:", [](P t, A, Reply r) { t.ipInfo(dictionaryReply(r)); });
  add("lastLocation:", [](P t, A, Reply r) { t.lastLocation(dictionaryErrorReply(r)); });
  add("locationList:", [](P t, A, Reply r) { t.locationList(dictionaryErrorReply(r)); });
  add("optimalLocationWithCriteriaMode:keepCountry:countryId:stateId:completion:",
      [](P t, A a, Reply r) {
        // Both optimal-location requests share optimalCriteria and differ only in the reply: a
        // dictionary with an error here, text with an error in the fqdn form.
        if (auto c = optimalCriteria(a)) {
          t.optimalLocationWithCriteriaMode(c->mode, c->keepCountry, c->countryId, c->stateId,
                                            dictionaryErrorReply(r));
        }
      });
  add("optimalLocationFqdnWithCriteriaMode:keepCountry:countryId:stateId:completion:",
      [](P t, A a, Reply r) {
        if (auto c = optimalCriteria(a)) {
          t.optimalLocationFqdnWithCriteriaMode(c->mode, c->keepCountry, c->countryId, c->stateId,
                                                textErrorReply(r));
        }
      });
  add("optimalLocationRefreshCache", [](P t, A, Reply) { t.optimalLocationRefreshCache(); });
  add("recommendedLocations:", [](P t, A, Reply r) { t.recommendedLocations(arrayErrorReply(r)); });
  add("killSwitchWithCompletion:", [](P t, A, Reply r) {
    // Replies [enabled, allowLocal, error].
    t.killSwitchWithCompletion([r](bool enabled, bool allowLocal, const OptionalError& error) {
      answer(r, {enabled, allowLocal, v::optionalError(error)});
    });
  });
  add("setKillSwitch:allowAccessToLocalNetworks:completion:", [](P t, A a, Reply r) {
    auto enabled = v::boolAt(a, 0);
    auto allowLocal = v::boolAt(a, 1);
    // Both bools are checked for presence only, so a request with false values is forwarded.
    if (enabled && allowLocal) t.setKillSwitch(*enabled, *allowLocal, errorReply(r));
  });
  add("networkDiagnosticsWithPid:trigger:completion:", [](P t, A a, Reply r) {
    auto pid = v::int32At(a, 0);
    auto trigger = v::int32At(a, 1);
    // pid and trigger are both 32-bit integers read from slots 0 and 1; the result is one slot of
    // optional text.
    if (pid && trigger) {
      t.networkDiagnosticsWithPid(*pid, *trigger, [r](const std::optional<std::string>& result) {
        answer(r, {v::optionalString(result)});
      });
    }
  });
  add("networkDiagnosticsCancel:",
      [](P t, A, Reply r) { t.networkDiagnosticsCancel(errorReply(r)); });
  add("speedTestLocations:", [](P t, A, Reply r) { t.speedTestLocations(arrayErrorReply(r)); });
  add("startSpeedTestWithLocations:completion:", [](P t, A a, Reply r) {
    // The locations array is handed over as read, without checking its elements here.
    if (auto locations = v::arrayAt(a, 0)) t.startSpeedTestWithLocations(*locations, errorReply(r));
  });
  add("stopSpeedTest:", [](P t, A, Reply r) { t.stopSpeedTest(errorReply(r)); });
  add("openSpeedTest", [](P t, A, Reply) { t.openSpeedTest(); });
  add("installationType:",
      [](P t, A, Reply r) { t.installationType([r](std::int32_t type) { answer(r, {type}); }); });
  add("initializationBackgroundModeComplete",
      [](P t, A, Reply) { t.initializationBackgroundModeComplete(); });
  add("initializationMainAppComplete", [](P t, A, Reply) { t.initializationMainAppComplete(); });
  add("isMainAppRunning:", [](P t, A, Reply r) { t.isMainAppRunning(boolReply(r)); });
  add("launchMainAppWithArguments:", [](P t, A a, Reply) {
    // The arguments must read as a list of strings; the target gets the whole list.
    if (auto arguments = v::stringsAt(a, 0)) t.launchMainAppWithArguments(*arguments);
  });
  add("openMainAppWithHash:", [](P t, A a, Reply) {
    if (auto hash = v::optionalStringAt(a, 0)) t.openMainAppWithHash(*hash);
  });
  add("openPreferencesWithHash:", [](P t, A a, Reply) {
    if (auto hash = v::optionalStringAt(a, 0)) t.openPreferencesWithHash(*hash);
  });
  // Answers with an empty array once the target calls back, as a bare acknowledgement.
  add("prepareForTerminate:",
      [](P t, A, Reply r) { t.prepareForTerminate([r] { answer(r, {}); }); });
  add("setCrashReporterDisabledByUser:", [](P t, A a, Reply) {
    if (auto disabled = v::boolAt(a, 0)) t.setCrashReporterDisabledByUser(*disabled);
  });
  add("herrikConfigurationForSection:field:completion:", [](P t, A a, Reply r) {
    auto section = v::stringAt(a, 0);
    auto field = v::stringAt(a, 1);
    if (section && field) {
      // section and field are both required; the answer is one slot holding an optional
      // dictionary.
      t.herrikConfigurationForSection(*section, *field,
                                      [r](const std::optional<Dictionary>& dictionary) {
                                        answer(r, {v::optionalDictionary(dictionary)});
                                      });
    }
  });
  add("statusItemHidden:", [](P t, A, Reply r) { t.statusItemHidden(boolReply(r)); });
  add("setStatusItemHidden:", [](P t, A a, Reply) {
    if (auto hidden = v::boolAt(a, 0)) t.setStatusItemHidden(*hidden);
  });
  add("testUserNotifications:",
      [](P t, A, Reply r) { t.testUserNotifications([r] { answer(r, {}); }); });
  add("wifiStatus:", [](P t, A, Reply r) {
    // The Wi-Fi status array is returned inside a one-slot reply, not spread across slots.
    t.wifiStatus([r](const PropertyValue::Array& array) { answer(r, {array}); });
  });
  add("trustedSSIDs:", [](P t, A, Reply r) {
    // The SSIDs go back as one slot holding the list; setTrustedSSIDs below reads the same shape
    // at slot 0.
    t.trustedSSIDs([r](const std::vector<std::string>& ssids) { answer(r, {v::strings(ssids)}); });
  });
  add("setTrustedSSIDs:", [](P t, A a, Reply) {
    if (auto ssids = v::stringsAt(a, 0)) t.setTrustedSSIDs(*ssids);
  });
  add("trustSSIDs", [](P t, A, Reply) { t.trustSSIDs(); });
  return o;
}

}  // namespace quillet
