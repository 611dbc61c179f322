// What the agent's connection rules log as they decide whether an end of the VPN is a
// drop to reconnect after.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace e2e {

// Logged as the rules take an end for a drop; the reconnect's line follows 2 s later,
// once a reachability check of up to 15 s answered.
inline constexpr std::string_view kDropTaken =
    "VPN session terminated by the system, waiting for the network";
inline constexpr std::string_view kDropReconnect =
    "VPN session terminated by the system, reconnecting";

// Where the rules, on their queue, took up the first end of the VPN that the agent's log
// holds past `from`; npos until they have. They decide there whether the end is a drop.
// One that the session manager saw reaches them a moment later, once the controller
// client answered whether the session was still authorized (the installed product's
// answers from its files at once).
inline std::size_t whereRulesTookUpTheEnd(const std::string& log, std::size_t from) {
  const auto ended = log.find("Connection rules - VPN connection changed: disconnected", from);
  if (ended == std::string::npos) return std::string::npos;
  return log.find("Connection rules - processing change for vpnsessionmanagerconnected", ended);
}

}  // namespace e2e
