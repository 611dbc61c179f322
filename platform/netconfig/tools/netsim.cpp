// Moves the simulated machine of the network configuration stand-in between networks,
// for the demo: every process under VYRTULNET_ROOT sees the change.
//
//   vyr-netsim join <ssid> [security-mode]   join (or switch to) a Wi-Fi network
//   vyr-netsim leave                         leave the Wi-Fi network
//   vyr-netsim ethernet                      Wi-Fi off, Ethernet only
//   vyr-netsim show                          print the stored state
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/netconfig/NetworkState.h"
#include "platform/runtime/PropertyValue.h"

namespace {

using platform::netconfig::NetworkState;

int usage() {
  std::fprintf(stderr, "usage: vyr-netsim join <ssid> [security-mode] | leave | ethernet | show\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  std::optional<NetworkState> state = NetworkState::load();
  if (!state) {
    std::fprintf(stderr, "vyr-netsim: %s is not a network state\n", NetworkState::path().c_str());
    return 1;
  }
  if (command == "show") {
    std::printf("%s\n", platform::PropertyValue(state->dictionary()).description().c_str());
    return 0;
  }
  if (state->interfaces.empty()) state = NetworkState::laptop();

  if (command == "join" && (argc == 3 || argc == 4)) {
    char* end = nullptr;
    const long long security = argc == 4 ? std::strtoll(argv[3], &end, 10) : 4;
    if (argc == 4 && (end == argv[3] || *end != '\0')) return usage();
    state->joinWiFi(argv[2], security);
  } else if (command == "leave" && argc == 2) {
    state->leaveWiFi();
  } else if (command == "ethernet" && argc == 2) {
    state->useEthernetOnly();
  } else {
    return usage();
  }
  if (const auto error = state->store()) {
    std::fprintf(stderr, "vyr-netsim: %s\n", error->fullDescription().c_str());
    return 1;
  }
  return 0;
}
