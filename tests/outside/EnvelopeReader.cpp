/*
 * Turns one collector post, the serialized bytes of an analytics envelope, into a flat list of
 * ReceivedEvent: one entry per event, across all records, in their order. Each event's repeated
 * type numbers become a dotted identifier. Events under 13.4. whose blob parses as connection
 * parameters with VPN information also get their measured figures. name() and figures() then
 * render an event in words from the table and those figures.
 */
#include "tests/outside/EnvelopeReader.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "PemmitHalcyraConnectionsEvents.pb.h"
#include "korvel_analytics_sender.pb.h"

namespace outside {
namespace {

namespace sender = com::korvel::analytics::sender::proto;
namespace connection = com::korvel::vpn::analytics::client;

// Joins the type numbers with dots: [13, 4, 1] gives "13.4.1", and no numbers give an empty
// string.
std::string typeOf(const sender::Event& event) {
  std::string text;
  for (int i = 0; i < event.type_size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(event.type(i));
  }
  return text;
}

// For example, 3 gives "3 ms".
std::string milliseconds(const std::optional<long long>& value) {
  return value ? std::to_string(*value) + " ms" : "not measured";
}

// The events the product reports, by identifier, as its event catalogue names them.
constexpr std::pair<std::string_view, std::string_view> kEventNames[] = {
    {"13.0.3", "update"},
    {"13.0.4", "install"},
    {"13.0.5.3", "uninstall"},
    {"13.0.6", "heartbeat"},
    {"13.0.12", "remote configuration updated"},
    {"13.4.1", "connect success"},
    {"13.4.2", "connect failure"},
    {"13.4.3", "disconnect"},
    {"13.4.5", "configuration success"},
    {"13.4.6", "configuration failure"},
    {"13.6.1", "offer to protect an unsecured Wi-Fi network shown"},
    {"13.61.1", "user feedback"},
    {"13.62.1", "network diagnostics result"},
    {"51.1.1", "connectivity probe result (IPsec)"},
    {"51.1.2", "connectivity probe result"},
    {"5.1", "click"},
    {"5.2", "view"},
    {"2.3", "in-product message activity"},
};

}  // namespace

// Linear search over the table; an unlisted identifier such as "13.9.9" gives "event 13.9.9".
std::string ReceivedEvent::name() const {
  for (const auto& [identifier, name] : kEventNames) {
    if (identifier == type) return std::string(name);
  }
  return "event " + type;
}

std::string ReceivedEvent::figures() const {
  if (!connectionEvent) return "";
  std::string loss = "not measured";
  // %g keeps the short form: 0 gives "0%" and 0.25 gives "0.25%".
  if (packetLoss) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g%%", *packetLoss);
    loss = buffer;
  }
  return " (latency to the maker's host " + milliseconds(latencyKorvel) + ", to the VPN server " +
         milliseconds(latencyServer) + ", packet loss " + loss + ")";
}

std::optional<std::vector<ReceivedEvent>> readEnvelope(std::string_view body) {
  sender::Envelope envelope;
  // The size is narrowed to int for the protobuf call; a failed parse gives nothing rather than an
  // empty list.
  if (!envelope.ParseFromArray(body.data(), static_cast<int>(body.size()))) return std::nullopt;
  std::vector<ReceivedEvent> events;
  for (const auto& record : envelope.record()) {
    for (const auto& event : record.event()) {
      ReceivedEvent received;
      received.type = typeOf(event);
      connection::HlConnectionParams params;
      // Only 13.4. events are read for figures. A missing blob, one that does not parse, or one
      // without VPN information leaves the event listed with connectionEvent false.
      if (received.type.starts_with("13.4.") && event.has_blob() &&
          params.ParseFromString(event.blob()) && params.has_vpninfo()) {
        const auto& info = params.vpninfo();
        received.connectionEvent = true;
        // Each figure is copied only when set, so unset ones stay empty and print as "not
        // measured".
        if (info.has_latencykorvel()) received.latencyKorvel = info.latencykorvel();
        if (info.has_latencyserver()) received.latencyServer = info.latencyserver();
        if (info.has_packetloss()) received.packetLoss = info.packetloss();
      }
      events.push_back(std::move(received));
    }
  }
  return events;
}

}  // namespace outside
