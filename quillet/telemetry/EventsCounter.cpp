/*
 * Builds a dictionary describing a VPN session event and passes it to a completion, either at once
 * or after an asynchronous location lookup. Each event takes the next number from an atomic
 * counter. An error decides the status; otherwise a recognised state word from the caller does, or
 * else the connection's own flags. The connection mode, the counter, the kill switch state and the
 * account email are added along the way.
 */
#include "quillet/telemetry/EventsCounter.h"

#include <array>
#include <string_view>
#include <utility>

#include "platform/archive/ErrorArchive.h"
#include "quillet/contracts/VpnConnection.h"
#include "quillet/core/HalcyraErrorDomain.h"

namespace quillet::telemetry {
namespace {

using platform::PropertyValue;

// These are the only caller state words that are accepted. Any other word falls back to the
// connection's flags.
constexpr std::array<std::string_view, 5> kStatusWords = {"connected", "connecting", "disconnected",
                                                          "disconnecting", "reconnecting"};

// The order of the checks sets precedence: a connection that is both connected and reconnecting
// reports "connected".
std::string stateOf(VpnConnection& connection) {
  if (connection.connected().value()) return "connected";
  if (connection.reconnecting()) return "reconnecting";
  if (connection.connecting().value()) return "connecting";
  if (connection.disconnecting().value()) return "disconnecting";
  return "disconnected";
}

}  // namespace

EventsCounter::EventsCounter(std::shared_ptr<AccountSignInService> accountService)
    : accountService_(std::move(accountService)) {}

void EventsCounter::makeSessionEvent(platform::OptionalError error,
                                     std::shared_ptr<const HLCLocation> location,
                                     std::int64_t connectionCounter,
                                     std::optional<std::string> connectionState,
                                     Completion completion,
                                     std::shared_ptr<VpnConnection> vpnConnection) {
  // The increment is atomic, so the first event gets 1 and concurrent callers never share an id.
  PropertyValue::Dictionary event{{"eventId", PropertyValue(++lastEvent_)}};
  if (error) {
    // A captive portal error is reported as "hotspotAuthorization"; every other error is reported
    // as "error".
    const bool portal = error->domain == HalcyraErrorDomain::kDomain &&
                        error->code == HalcyraErrorDomain::kCaptivePortal;
    event["vpnStatus"] = PropertyValue(portal ? "hotspotAuthorization" : "error");
    // If archiving fails, the "error" key is simply left out.
    if (const auto archived = platform::ErrorArchive::archive(*error)) {
      event["error"] = PropertyValue(PropertyValue::Data(archived->begin(), archived->end()));
    }
  } else {
    std::string status;
    if (connectionState) {
      for (const std::string_view word : kStatusWords) {
        // The match is exact and case-sensitive, so "Connected" is not recognised and falls
        // through to the fallback.
        if (*connectionState == word) status = word;
      }
    }
    // With no connection and no recognised word, the status is "disconnected".
    if (status.empty()) status = vpnConnection ? stateOf(*vpnConnection) : "disconnected";
    // "whenConnected" needs a connection object, even when the status came from connectionState.
    if (status == "connected" && vpnConnection) {
      event["whenConnected"] = PropertyValue(vpnConnection->connectedTime());
    }
    event["vpnStatus"] = PropertyValue(std::move(status));
  }
  if (vpnConnection) {
    if (auto mode = vpnConnection->lastConnectionMode()) {
      event["lastConnectionMode"] = PropertyValue(std::move(*mode));
    }
  }
  event["connectionCounter"] = PropertyValue(connectionCounter);
  // Missing either the connection or its kill switch gives false.
  const auto killSwitch = vpnConnection ? vpnConnection->killSwitch() : nullptr;
  event["killSwitchActive"] = PropertyValue(killSwitch && killSwitch->active());
  if (accountService_) {
    if (auto email = accountService_->accountPrimaryEmail()) {
      event["email"] = PropertyValue(std::move(*email));
    }
  }
  // A given location, or no connection to ask, means the completion runs synchronously on the
  // caller's thread.
  if (location || !vpnConnection) {
    if (location) event["location"] = PropertyValue(location->dictionary());
    completion(std::move(event));
    return;
  }
  // The event moves into the callback, so the completion runs whenever currentLocation answers. A
  // null result sends the event without "location", and the location list is ignored.
  vpnConnection->currentLocation([event = std::move(event), completion = std::move(completion)](
                                     std::shared_ptr<const HLCLocation> found,
                                     std::shared_ptr<const HLCLocationList>) mutable {
    if (found) event["location"] = PropertyValue(found->dictionary());
    completion(std::move(event));
  });
}

}  // namespace quillet::telemetry
