/*
 * Serves Wi-Fi interfaces and scans from the simulated machine's network state. Each call to
 * interfaces() loads that state anew and wraps a copy of every Wi-Fi interface entry in a
 * SimulatedInterface, whose getters and scans answer from that copy alone, so later changes to the
 * state reach only interfaces listed afterwards.
 */
#include "platform/frameworks/CoreWLAN/SimulatedWiFiClient.h"

#include <utility>

namespace platform::corewlan {
namespace {

constexpr long kScanFailedCode = -3931;

class SimulatedInterface final : public CWInterface {
 public:
  explicit SimulatedInterface(netconfig::WiFiInterfaceState state) : state_(std::move(state)) {}

  const std::string& interfaceName() const override { return state_.name; }
  bool serviceActive() const override { return state_.serviceActive; }
  std::int64_t interfaceMode() const override { return state_.interfaceMode; }
  std::optional<std::string> ssid() const override { return state_.ssid; }
  std::optional<std::string> bssid() const override { return state_.bssid; }
  std::int64_t security() const override { return state_.security; }

  Result<std::vector<CWNetwork>> scanForNetworksWithName(
      const std::optional<std::string>& name) const override {
    // A state marked to fail makes every scan fail, whatever name was asked for.
    if (state_.scanFails) {
      return Error{.domain = "CoreWLAN", .code = kScanFailedCode, .description = "Scan failed"};
    }
    std::vector<CWNetwork> found;
    for (const netconfig::VisibleWiFiNetwork& network : state_.networks) {
      // An absent name keeps every network; a given name drops networks without a name, since an
      // empty optional never equals a filled one.
      if (name && network.ssid != name) continue;
      found.emplace_back(network.ssid, network.rssi, network.securities);
    }
    return found;
  }

 private:
  const netconfig::WiFiInterfaceState state_;
};

}  // namespace

std::vector<std::shared_ptr<const CWInterface>> SimulatedWiFiClient::interfaces() const {
  std::vector<std::shared_ptr<const CWInterface>> result;
  const auto state = netconfig::NetworkState::load();
  if (!state) return result;
  for (const netconfig::WiFiInterfaceState& wifi : state->wifiInterfaces) {
    result.push_back(std::make_shared<SimulatedInterface>(wifi));
  }
  return result;
}

std::shared_ptr<CWWiFiClient> CWWiFiClient::sharedWiFiClient() {
  static const std::shared_ptr<CWWiFiClient> shared = std::make_shared<SimulatedWiFiClient>();
  return shared;
}

}  // namespace platform::corewlan
