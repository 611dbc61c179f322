#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/frameworks/QMX2Core/NetworkExchanging.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/UserDefaults.h"

namespace quillet {

class CorrelationId;
class Herrik;
class PemmitClient;
class VpnProbe;

// The packet responder the probe talks to.
enum class ProbeResponderEnvironment { production = 0, test = 1 };

// What the connectivity probe is made from: its responder client's environment and
// networking client, then the probe's own dependencies in its initializer's order.
struct VpnProbeArguments {
  ProbeResponderEnvironment responderEnvironment;
  std::shared_ptr<platform::frameworks::qmx2core::NetworkExchanging> networker;
  std::shared_ptr<PemmitClient> pemmitClient;
  std::shared_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<CorrelationId> correlationId;
  std::shared_ptr<Herrik> herrik;
  std::string pingHostName;
  std::shared_ptr<platform::Logger> logger;
};

// Gathers what the connectivity probe needs from the bundle and the settings and hands
// it to `construct`, which makes the responder client and the probe.
class VpnProbeFactory {
 public:
  static constexpr const char* kEnvironmentKey = "vpnProbePacketResponderEnvironment";
  static constexpr const char* kBundleEnvironmentKey = "VpnProbePacketResponderEnvironment";

  using Constructor = std::function<std::shared_ptr<VpnProbe>(VpnProbeArguments arguments)>;

  // The suite's string, else the bundle's; exactly "Test" selects test, anything else
  // production.
  static ProbeResponderEnvironment environment(const platform::UserDefaults& defaults,
                                               const platform::Bundle& bundle);

  // Ends the process with "Could not load ping HostName bundle info" when the bundle has
  // no "PingHostName" string.
  static std::shared_ptr<VpnProbe> makeVpnProbe(
      std::shared_ptr<PemmitClient> pemmitClient, std::shared_ptr<CorrelationId> correlationId,
      std::shared_ptr<Herrik> herrik, std::shared_ptr<platform::UserDefaults> defaults,
      std::shared_ptr<platform::frameworks::qmx2core::NetworkExchanging> networker,
      const platform::Bundle& bundle, const Constructor& construct);
};

}  // namespace quillet
