/*
 * Probes a packet responder, blocking the caller. For each configured UDP port it sends
 * packetsPerStage datagrams and counts the replies. It then runs one TCP connect through
 * ConnectPinger. Each port becomes a ProbeStage, and probeOf gathers the stages into a Probe that
 * succeeds only if every stage received something. The environment and the networker play no part
 * in probing. stageTextForm renders a stage as "field: value" text.
 */
#include "platform/frameworks/PacketResponder/PacketResponderClient.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "platform/frameworks/netutils/ConnectPinger.h"
#include "platform/runtime/Errno.h"

namespace platform::packetresponder {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Lets the unique_ptr free the getaddrinfo result on every return path.
struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// Whole milliseconds, truncated, as the int32 that the probe fields take.
std::int32_t millisecondsSince(SteadyClock::time_point started) {
  return static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count());
}

// Datagrams answered by the responder on `port`; each waits at most `timeout` seconds.
int udpRoundTrips(const std::string& host, std::uint16_t port, int packets, double timeout) {
  // The family is left unspecified, so the first result may be IPv4 or IPv6. Only that first
  // result is tried.
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // A failure to resolve, open the socket or connect counts as zero replies, not as an error, so
  // the stage reports 0 received.
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return 0;
  const std::unique_ptr<addrinfo, AddrInfoDeleter> info(found);
  // Connecting the UDP socket fixes its peer, so send and recv need no address and recv only
  // accepts datagrams from that peer.
  const UniqueFd fd(::socket(info->ai_family, info->ai_socktype | SOCK_CLOEXEC, info->ai_protocol));
  if (!fd || ::connect(fd.get(), info->ai_addr, info->ai_addrlen) != 0) return 0;
  int received = 0;
  // Datagrams go one at a time, and a failed send or an empty poll moves on to the next. With the
  // defaults (3 packets, 1.0 s), a silent port costs about 3 s. Replies are not matched to
  // payloads, so a late reply to one datagram can be counted for the next.
  for (int sent = 0; sent < packets; ++sent) {
    const std::string payload = "probe " + std::to_string(sent);
    if (::send(fd.get(), payload.data(), payload.size(), 0) < 0) continue;
    pollfd waiting{fd.get(), POLLIN, 0};
    // poll returns 0 on timeout and -1 on error, and both skip this datagram.
    if (::poll(&waiting, 1, static_cast<int>(timeout * 1000)) <= 0) continue;
    std::array<char, 512> reply{};
    // Only the arrival counts, not the content. Longer datagrams are truncated to 512 bytes.
    if (::recv(fd.get(), reply.data(), reply.size(), 0) >= 0) ++received;
  }
  return received;
}

// Builds one Probe from its stages and stamps its duration from `started` to now.
Probe probeOf(std::string identifier, const std::string& context, const std::string& correlationId,
              std::optional<double> pingPacketLoss, std::vector<ProbeStage> stages,
              SteadyClock::time_point started) {
  Probe probe;
  probe.set_identifier(std::move(identifier));
  probe.set_context(context);
  probe.set_correlationid(correlationId);
  // Starts false when there are no stages, so an empty udpPorts gives a failed "ipsec-udp" probe.
  // A single stage with 0 received also fails the whole probe with error code 1.
  bool succeeded = !stages.empty();
  for (ProbeStage& stage : stages) {
    succeeded = succeeded && stage.receivedpackets() > 0;
    *probe.add_stages() = std::move(stage);
  }
  probe.set_succeeded(succeeded);
  if (!succeeded) {
    probe.mutable_error()->set_code(1);
    probe.mutable_error()->set_text("no answer from the responder");
  }
  probe.set_duration(millisecondsSince(started));
  if (pingPacketLoss) probe.set_pingpacketloss(*pingPacketLoss);
  return probe;
}

}  // namespace

PacketResponderClient::PacketResponderClient(
    Environment environment, Endpoint endpoint,
    std::shared_ptr<frameworks::qmx2core::NetworkExchanging> networker)
    : environment_(environment), endpoint_(std::move(endpoint)), networker_(std::move(networker)) {}

std::vector<Probe> PacketResponderClient::probe(const std::string& context,
                                                const std::string& correlationId,
                                                std::optional<double> pingPacketLoss) const {
  std::vector<Probe> probes;
  // started is reset before the TCP probe, so each probe's duration covers only its own stages.
  auto started = SteadyClock::now();
  std::vector<ProbeStage> udpStages;
  // Ports are probed one after another. With the defaults (500 and 4500, 3 packets, 1 s), the UDP
  // probe can take about 6 s.
  for (const std::uint16_t port : endpoint_.udpPorts) udpStages.push_back(udpStage(port));
  probes.push_back(
      probeOf("ipsec-udp", context, correlationId, pingPacketLoss, std::move(udpStages), started));
  started = SteadyClock::now();
  probes.push_back(probeOf("tcp-" + std::to_string(endpoint_.tcpPort), context, correlationId,
                           pingPacketLoss, {tcpStage()}, started));
  return probes;
}

ProbeStage PacketResponderClient::udpStage(std::uint16_t port) const {
  const auto started = SteadyClock::now();
  ProbeStage stage;
  stage.set_name("udp-" + std::to_string(port));
  stage.set_probeprotocol("udp");
  stage.set_port(port);
  stage.set_sentpackets(endpoint_.packetsPerStage);
  stage.set_receivedpackets(udpRoundTrips(endpoint_.host, port, endpoint_.packetsPerStage,
                                          endpoint_.replyTimeoutSeconds));
  stage.set_duration(millisecondsSince(started));
  stage.set_host(endpoint_.host);
  return stage;
}

ProbeStage PacketResponderClient::tcpStage() const {
  const auto started = SteadyClock::now();
  netutils::ConnectPinger pinger(endpoint_.host, 1, endpoint_.replyTimeoutSeconds,
                                 endpoint_.tcpPort);
  // The pinger and the promise live in this frame, so the wait below keeps both alive until the
  // pinger's completion has run.
  std::promise<void> done;
  pinger.startPingingWithCompletion([&done] { done.set_value(); });
  done.get_future().wait();
  ProbeStage stage;
  stage.set_name("tcp-" + std::to_string(endpoint_.tcpPort));
  stage.set_probeprotocol("tcp");
  stage.set_port(endpoint_.tcpPort);
  stage.set_sentpackets(1);
  // The received count is whatever the pinger reports as successful, while sent is fixed at 1.
  stage.set_receivedpackets(static_cast<std::int32_t>(pinger.successfulPings()));
  stage.set_duration(millisecondsSince(started));
  stage.set_host(endpoint_.host);
  return stage;
}

// Only fields that are set appear, in a fixed order with the host last. For example, a stage with
// name "udp-500" and port 500 gives "name: udp-500 \n port: 500".
std::string stageTextForm(const ProbeStage& stage) {
  std::vector<std::string> fields;
  if (stage.has_name()) fields.push_back("name: " + stage.name());
  if (stage.has_probeprotocol()) fields.push_back("probeProtocol: " + stage.probeprotocol());
  if (stage.has_port()) fields.push_back("port: " + std::to_string(stage.port()));
  if (stage.has_sentpackets())
    fields.push_back("sentPackets: " + std::to_string(stage.sentpackets()));
  if (stage.has_receivedpackets()) {
    fields.push_back("receivedPackets: " + std::to_string(stage.receivedpackets()));
  }
  if (stage.has_duration()) fields.push_back("duration: " + std::to_string(stage.duration()));
  if (stage.has_host()) fields.push_back("host: " + stage.host());
  std::string text;
  for (std::size_t index = 0; index < fields.size(); ++index) {
    if (index > 0) text += " \n ";
    text += fields[index];
  }
  return text;
}

}  // namespace platform::packetresponder
