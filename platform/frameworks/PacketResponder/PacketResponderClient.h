#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PacketResponderProbe.pb.h"
#include "platform/frameworks/QMX2Core/NetworkExchanging.h"

namespace platform::packetresponder {

// Talks to a packet responder: UDP datagrams that it echoes on the IPsec ports, and a TCP
// connect to its HTTPS port. The endpoint of each environment is a deployment value.
class PacketResponderClient {
 public:
  enum class Environment { test, production };

  struct Endpoint {
    std::string host;
    std::vector<std::uint16_t> udpPorts{500, 4500};
    std::uint16_t tcpPort = 443;
    int packetsPerStage = 3;
    double replyTimeoutSeconds = 1.0;
  };

  // `networker` is the client for the responder service's messages. The probes here are
  // plain datagrams and connects, which need none of it; it is kept for the service's
  // message exchanges.
  PacketResponderClient(
      Environment environment, Endpoint endpoint,
      std::shared_ptr<frameworks::qmx2core::NetworkExchanging> networker = nullptr);
  virtual ~PacketResponderClient() = default;

  Environment environment() const { return environment_; }
  const std::string& host() const { return endpoint_.host; }
  const std::shared_ptr<frameworks::qmx2core::NetworkExchanging>& networker() const {
    return networker_;
  }

  // Runs one probe of each kind now, blocking the caller: "ipsec-udp" (a stage per UDP
  // port) and "tcp-<port>".
  virtual std::vector<Probe> probe(const std::string& context, const std::string& correlationId,
                                   std::optional<double> pingPacketLoss) const;

 private:
  ProbeStage udpStage(std::uint16_t port) const;
  ProbeStage tcpStage() const;

  const Environment environment_;
  const Endpoint endpoint_;
  const std::shared_ptr<frameworks::qmx2core::NetworkExchanging> networker_;
};

// The text form of a stage: "<field>: <value>" per set field, strings bare, joined by
// " \n ", the host last.
std::string stageTextForm(const ProbeStage& stage);

}  // namespace platform::packetresponder
