// Moves the simulated machine of the network configuration stand-in between networks,
// for the demo: every process under VYRTULNET_ROOT sees the change.
//
//   vyr-netsim join <ssid> [security-mode]   join (or switch to) a Wi-Fi network; the
//                                            mode is 0 (none) to 10 (Enterprise), 4
//                                            (WPA2 Personal) unless given
//   vyr-netsim leave                         leave the Wi-Fi network
//   vyr-netsim ethernet                      Wi-Fi off, Ethernet only
//   vyr-netsim show                          print the stored state
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/netconfig/NetworkState.h"
#include "platform/runtime/EscapedText.h"
#include "platform/runtime/PropertyValue.h"

namespace {

using platform::netconfig::NetworkState;

// The Wi-Fi security modes a network can have, none to Enterprise.
constexpr long long kLowestSecurityMode = 0;
constexpr long long kHighestSecurityMode = 10;
constexpr long long kDefaultSecurityMode = 4;

int usage() {
  std::fprintf(stderr,
               "usage: vyr-netsim join <ssid> [security-mode 0-10] | leave | ethernet | show\n");
  return 2;
}

// The mode a "join" argument names, if it is a whole number of the known range.
std::optional<long long> securityMode(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long long mode = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0) return std::nullopt;
  if (mode < kLowestSecurityMode || mode > kHighestSecurityMode) return std::nullopt;
  return mode;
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
    // Any user can name a network, and another (root too) may show it on a terminal.
    const std::string description = platform::PropertyValue(state->dictionary()).description();
    std::printf("%s\n", platform::escapedText(description).c_str());
    return 0;
  }
  if (state->interfaces.empty()) state = NetworkState::laptop();

  if (command == "join" && (argc == 3 || argc == 4)) {
    const auto security = argc == 4 ? securityMode(argv[3]) : kDefaultSecurityMode;
    if (!security) return usage();
    state->joinWiFi(argv[2], *security);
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
