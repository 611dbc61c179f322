#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace outside {

// What one post to the telemetry collector carried, read from pemmit-send's envelope.
struct ReceivedEvent {
  // The dotted identifier, e.g. "13.4.1".
  std::string type;
  // For connection events (a connection-parameters blob): the figures measured when the
  // event was made, as the collector saw them; nothing where the blob left them unset.
  bool connectionEvent = false;
  std::optional<long long> latencyKorvel;
  std::optional<long long> latencyServer;
  std::optional<double> packetLoss;

  // What the event reports, in words ("connect success"); its identifier for an event
  // the product does not send.
  std::string name() const;
  // " (latency to the maker's host 3 ms, to the VPN server 1 ms, packet loss 0%)" for a
  // connection event, else nothing.
  std::string figures() const;
};

// Nothing when the bytes are not an envelope.
std::optional<std::vector<ReceivedEvent>> readEnvelope(std::string_view body);

}  // namespace outside
