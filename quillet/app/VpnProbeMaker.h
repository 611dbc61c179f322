#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/frameworks/PacketResponder/PacketResponderClient.h"
#include "platform/frameworks/netutils/Pinger.h"
#include "platform/runtime/Bundle.h"
#include "quillet/app/ProbeReachabilityFeed.h"
#include "quillet/core/VpnProbeFactory.h"

namespace quillet {

// Makes the connectivity probe from what the probe factory gathered: the packet-responder
// client of the chosen environment, whose host is a deployment value, and the probe over
// it, whose reachability watcher the feed then drives.
class VpnProbeMaker {
 public:
  // The bundle's dictionary of responder hosts, one text per environment.
  static constexpr const char* kHostsKey = "PacketResponder";
  static constexpr const char* kProductionHostKey = "Production";
  static constexpr const char* kTestHostKey = "Test";
  static constexpr const char* kHostsFailure = "Could not load packet responder bundle info";

  // `bundle` holds the hosts; the process ends when it lacks the chosen environment's.
  VpnProbeMaker(std::shared_ptr<const platform::Bundle> bundle,
                std::optional<std::string> bundleShortVersion,
                platform::netutils::PingerFactory makePinger,
                std::shared_ptr<ProbeReachabilityFeed> feed);

  static platform::packetresponder::PacketResponderClient::Environment clientEnvironment(
      ProbeResponderEnvironment environment);

  std::shared_ptr<quillet::VpnProbe> operator()(VpnProbeArguments arguments) const;

 private:
  const std::shared_ptr<const platform::Bundle> bundle_;
  const std::optional<std::string> bundleShortVersion_;
  const platform::netutils::PingerFactory makePinger_;
  const std::shared_ptr<ProbeReachabilityFeed> feed_;
};

}  // namespace quillet
