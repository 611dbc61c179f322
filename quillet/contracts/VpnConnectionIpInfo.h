#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/frameworks/IPInfo/IPAddressInfo.h"
#include "platform/frameworks/SessionDirector/SessionDetails.h"
#include "platform/runtime/PropertyValue.h"
#include "quillet/contracts/HLCLocation.h"
#include "quillet/contracts/HLCLocationList.h"
#include "quillet/core/Observable.h"

namespace quillet {

// The outside services' records, under the names the agent uses.
using platform::ipinfo::IPAddressInfo;
using platform::sessiondirector::SessionDetails;

// The public addresses of the user's connection, with and without the VPN, and the VPN
// session's details. Requests run one at a time on the queue "VpnConnectionIpInfo";
// the observables are assigned on the thread where a retrieval completed.
class VpnConnectionIpInfo {
 public:
  using DictionaryCompletion =
      std::function<void(const std::optional<platform::PropertyValue::Dictionary>& info)>;
  using ConnectCompletion = std::function<void(const std::optional<std::string>& publicIp,
                                               const std::optional<std::string>& realIp)>;

  virtual ~VpnConnectionIpInfo() = default;

  // The address the internet sees now.
  virtual Observable<std::optional<IPAddressInfo>>& publicAddressInfo() = 0;
  // The user's own address, outside the VPN.
  virtual Observable<std::optional<IPAddressInfo>>& realAddressInfo() = 0;
  virtual Observable<std::optional<SessionDetails>>& sessionDetails() = 0;

  // Retrieves both addresses again; the completion gets what dictionary() gives.
  virtual void refresh(DictionaryCompletion completion) = 0;
  // Retrieves the connection's addresses after a connect.
  virtual void onConnect(ConnectCompletion completion) = 0;
  virtual void onDisconnect() = 0;
  // {"current": entry, "original": entry}, each entry {"ip", "country": {"id", "name"},
  // "city": {"name"}, "lat", "long"}.
  virtual void dictionary(DictionaryCompletion completion) = 0;

  virtual std::optional<std::string> publicIpAddress() const = 0;
  virtual std::optional<std::string> realIpAddress() const = 0;
  virtual std::optional<std::string> sessionId() const = 0;
  virtual std::optional<double> latitude() const = 0;
  virtual std::optional<double> longitude() const = 0;
  virtual std::optional<std::string> country() const = 0;
  virtual std::optional<std::string> city() const = 0;
  // The list's location the connection's server belongs to; null when none.
  virtual std::shared_ptr<const HLCLocation> locationWithLocationList(
      const HLCLocationList& list) const = 0;
};

}  // namespace quillet
