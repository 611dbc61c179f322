/*
 * Builds a VpnProbe on each call. It looks up the responder host for the chosen environment in the
 * bundle's info and ends the process if the host is missing. It then creates the packet-responder
 * client with that host and fills the probe's services from the arguments and the fixed
 * constructor values. Finally it attaches the new probe to the feed when one was given.
 */
#include "quillet/app/VpnProbeMaker.h"

#include <utility>

#include "platform/runtime/Fatal.h"
#include "quillet/network/VpnProbe.h"

namespace quillet {

using platform::packetresponder::PacketResponderClient;

VpnProbeMaker::VpnProbeMaker(std::shared_ptr<const platform::Bundle> bundle,
                             std::optional<std::string> bundleShortVersion,
                             platform::netutils::PingerFactory makePinger,
                             std::shared_ptr<ProbeReachabilityFeed> feed)
    : bundle_(std::move(bundle)),
      bundleShortVersion_(std::move(bundleShortVersion)),
      makePinger_(std::move(makePinger)),
      feed_(std::move(feed)) {}

// Only test maps to the test environment; any other value means production.
PacketResponderClient::Environment VpnProbeMaker::clientEnvironment(
    ProbeResponderEnvironment environment) {
  return environment == ProbeResponderEnvironment::test
             ? PacketResponderClient::Environment::test
             : PacketResponderClient::Environment::production;
}

std::shared_ptr<quillet::VpnProbe> VpnProbeMaker::operator()(VpnProbeArguments arguments) const {
  const auto environment = clientEnvironment(arguments.responderEnvironment);
  // The key follows the mapped environment, so test reads PacketResponder → Test and everything
  // else reads PacketResponder → Production.
  const char* hostKey =
      environment == PacketResponderClient::Environment::test ? kTestHostKey : kProductionHostKey;
  const auto* hosts = bundle_->objectForInfoDictionaryKey(kHostsKey);
  const auto* host = hosts ? hosts->find(hostKey) : nullptr;
  // A missing dictionary, a missing key or a non-text value each end the process with
  // kHostsFailure.
  if (!host || !host->asString()) platform::fatal(kHostsFailure);
  PacketResponderClient::Endpoint endpoint;
  endpoint.host = *host->asString();
  network::VpnProbe::Services services;
  services.packetResponder = std::make_shared<PacketResponderClient>(
      environment, std::move(endpoint), std::move(arguments.networker));
  services.pemmitClient = std::move(arguments.pemmitClient);
  services.defaults = std::move(arguments.defaults);
  services.correlationId = std::move(arguments.correlationId);
  services.herrik = std::move(arguments.herrik);
  services.pingHostName = std::move(arguments.pingHostName);
  services.logger = std::move(arguments.logger);
  services.bundleShortVersion = bundleShortVersion_;
  services.makePinger = makePinger_;
  auto probe = network::VpnProbe::create(std::move(services));
  // The feed holds the probe only weakly, so the returned pointer is what keeps the probe alive,
  // and attach immediately replays the last flags the feed saw.
  if (feed_) feed_->attach(probe);
  return probe;
}

}  // namespace quillet
