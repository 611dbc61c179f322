/*
 * Builds the connectivity probe. It reads the ping host from the bundle and picks the responder
 * environment from the settings or the bundle. It passes both, with the caller's dependencies and
 * the global logger, to the supplied constructor and returns that constructor's result unchanged.
 */
#include "quillet/core/VpnProbeFactory.h"

#include <optional>
#include <utility>

#include "platform/runtime/Fatal.h"

namespace quillet {

ProbeResponderEnvironment VpnProbeFactory::environment(const platform::UserDefaults& defaults,
                                                       const platform::Bundle& bundle) {
  std::optional<std::string> name = bundle.infoString(kBundleEnvironmentKey);
  // A settings value replaces the bundle's whatever it holds, so a stored "Production" outweighs a
  // bundle's "Test".
  if (auto suite = defaults.stringForKey(kEnvironmentKey)) name = std::move(suite);
  // The comparison is exact and case-sensitive, and an absent value compares unequal, giving
  // production.
  return name == "Test" ? ProbeResponderEnvironment::test : ProbeResponderEnvironment::production;
}

std::shared_ptr<VpnProbe> VpnProbeFactory::makeVpnProbe(
    std::shared_ptr<PemmitClient> pemmitClient, std::shared_ptr<CorrelationId> correlationId,
    std::shared_ptr<Herrik> herrik, std::shared_ptr<platform::UserDefaults> defaults,
    std::shared_ptr<platform::frameworks::qmx2core::NetworkExchanging> networker,
    const platform::Bundle& bundle, const Constructor& construct) {
  const auto host = bundle.infoString("PingHostName");
  if (!host) platform::fatal("Could not load ping HostName bundle info");
  // Read here, before the argument list below moves defaults out of its pointer.
  const ProbeResponderEnvironment chosen = environment(*defaults, bundle);
  return construct(VpnProbeArguments{chosen, std::move(networker), std::move(pemmitClient),
                                     std::move(defaults), std::move(correlationId),
                                     std::move(herrik), *host, platform::Logger::global()});
}

}  // namespace quillet
