#include "tests/outside/EnvelopeReader.h"

#include <cstdio>

#include "PemmitHalcyraConnectionsEvents.pb.h"
#include "korvel_analytics_sender.pb.h"

namespace outside {
namespace {

namespace sender = com::korvel::analytics::sender::proto;
namespace connection = com::korvel::vpn::analytics::client;

std::string typeOf(const sender::Event& event) {
  std::string text;
  for (int i = 0; i < event.type_size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(event.type(i));
  }
  return text;
}

std::string milliseconds(const std::optional<long long>& value) {
  return value ? std::to_string(*value) + " ms" : "unset";
}

}  // namespace

std::string ReceivedEvent::describe() const {
  if (!connectionEvent) return type;
  std::string loss = "unset";
  if (packetLoss) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g%%", *packetLoss);
    loss = buffer;
  }
  return type + " (latencyKorvel " + milliseconds(latencyKorvel) + ", latencyServer " +
         milliseconds(latencyServer) + ", packetLoss " + loss + ")";
}

std::optional<std::vector<ReceivedEvent>> readEnvelope(std::string_view body) {
  sender::Envelope envelope;
  if (!envelope.ParseFromArray(body.data(), static_cast<int>(body.size()))) return std::nullopt;
  std::vector<ReceivedEvent> events;
  for (const auto& record : envelope.record()) {
    for (const auto& event : record.event()) {
      ReceivedEvent received;
      received.type = typeOf(event);
      connection::HlConnectionParams params;
      if (received.type.starts_with("13.4.") && event.has_blob() &&
          params.ParseFromString(event.blob()) && params.has_vpninfo()) {
        const auto& info = params.vpninfo();
        received.connectionEvent = true;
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
