/*
 * Tests the responder client against real loopback sockets, and the probe executor against a
 * recording client, a virtual clock and a store in a temporary directory. The client test uses two
 * sockets: a LoopbackResponder, whose thread echoes UDP datagrams and whose listening TCP socket
 * accepts connections, and a bound UDP socket that never answers. The executor tests call the
 * executor, advance the virtual clock past the trigger and minimal intervals, and settle() the
 * queue before checking which contexts the recording client saw.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/frameworks/PacketResponder/PacketResponderClient.h"
#include "platform/frameworks/PacketResponder/ResponderProbeExecutor.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

using namespace std::chrono_literals;

namespace platform::packetresponder {
namespace {

// Binding to port 0 lets the system pick a free loopback port, which getsockname then reads back
// in host byte order. A failed bind is reported through EXPECT_EQ, but the function still returns.
std::uint16_t boundPort(int fd) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A loopback responder: echoes UDP datagrams and accepts TCP connections.
class LoopbackResponder {
 public:
  LoopbackResponder() {
    udpPort = boundPort(udp_.get());
    tcpPort = boundPort(tcp_.get());
    ::listen(tcp_.get(), 8);
    // The 20 ms poll timeout lets the loop notice the stop request from the jthread destructor,
    // instead of blocking in recvfrom forever.
    echo_ = std::jthread([this](const std::stop_token& stop) {
      std::array<char, 512> buffer{};
      while (!stop.stop_requested()) {
        pollfd waiting{udp_.get(), POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0) continue;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(udp_.get(), buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
        // Each datagram goes back to its sender unchanged; empty reads and errors are skipped.
        if (got > 0) {
          ::sendto(udp_.get(), buffer.data(), static_cast<std::size_t>(got), 0,
                   reinterpret_cast<sockaddr*>(&from), length);
        }
      }
    });
  }

  std::uint16_t udpPort = 0;
  std::uint16_t tcpPort = 0;

 private:
  UniqueFd udp_{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  UniqueFd tcp_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  // Declared last, so it is destroyed first: its destructor requests stop and joins the echo
  // thread before the sockets it reads are closed.
  std::jthread echo_;
};

TEST(PacketResponderClientTest, ProbesTheResponderOverUdpAndTcp) {
  LoopbackResponder responder;
  UniqueFd closed(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const std::uint16_t silentPort = boundPort(closed.get());  // bound, never answers
  PacketResponderClient client(PacketResponderClient::Environment::test,
                               {"127.0.0.1", {responder.udpPort}, responder.tcpPort, 3, 0.5});
  PacketResponderClient silent(PacketResponderClient::Environment::test,
                               {"127.0.0.1", {silentPort}, responder.tcpPort, 2, 0.05});

  const auto probes = client.probe("timed", "cid-1", 20.0);
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(probes[0].identifier(), "ipsec-udp");
  EXPECT_TRUE(probes[0].succeeded());
  EXPECT_EQ(probes[0].stages(0).receivedpackets(), 3);
  EXPECT_EQ(probes[0].correlationid(), "cid-1");
  EXPECT_EQ(probes[0].pingpacketloss(), 20.0);
  EXPECT_EQ(probes[1].identifier(), "tcp-" + std::to_string(responder.tcpPort));
  EXPECT_TRUE(probes[1].succeeded());

  // Nothing answers on the silent port, so the UDP probe fails with an error and zero received
  // packets, and the nullopt ping loss leaves that field unset.
  const auto unanswered = silent.probe("failed-connection", "cid-2", std::nullopt);
  EXPECT_FALSE(unanswered[0].succeeded());
  EXPECT_TRUE(unanswered[0].has_error());
  EXPECT_EQ(unanswered[0].stages(0).receivedpackets(), 0);
  EXPECT_FALSE(unanswered[0].has_pingpacketloss());
}

TEST(PacketResponderClientTest, StageTextFormListsTheSetFieldsWithTheHostLast) {
  ProbeStage stage;
  stage.set_name("udp-500");
  stage.set_probeprotocol("udp");
  stage.set_sentpackets(3);
  stage.set_host("responder.example");
  EXPECT_EQ(stageTextForm(stage),
            "name: udp-500 \n probeProtocol: udp \n sentPackets: 3 \n host: responder.example");
}

// Records each probe call under the lock and returns one canned "ipsec-udp" probe that echoes the
// context, id and loss it was given. The mutex and calls are public so the fixture can read them.
class RecordingClient final : public PacketResponderClient {
 public:
  RecordingClient() : PacketResponderClient(Environment::test, {"responder.example"}) {}
  std::vector<Probe> probe(const std::string& context, const std::string& correlationId,
                           std::optional<double> pingPacketLoss) const override {
    std::lock_guard lock(mutex_);
    Probe probe;
    probe.set_identifier("ipsec-udp");
    probe.set_context(context);
    probe.set_correlationid(correlationId);
    if (pingPacketLoss) probe.set_pingpacketloss(*pingPacketLoss);
    calls.push_back(probe);
    return {probe};
  }
  mutable std::mutex mutex_;
  mutable std::vector<Probe> calls;
};

// Answers every request at once on the calling thread: ids count up from 1, so the first is
// "cid-1", and the measured loss is always 30.
class AnsweringDelegate final : public ProbeExecutorDelegate {
 public:
  void generateCorrelationId(std::function<void(const std::string&)> completion) override {
    completion("cid-" + std::to_string(++ids_));
  }
  void measurePacketLoss(std::function<void(double)> completion) override { completion(30.0); }
  void reportResults(const std::vector<Probe>& results) override {
    std::lock_guard lock(mutex_);
    reported += static_cast<int>(results.size());
  }
  std::mutex mutex_;
  int reported = 0;

 private:
  int ids_ = 0;
};

class ResponderProbeExecutorTest : public ::testing::Test {
 protected:
  // The 60.0 is the minimal interval that the tests step past with a 61-second clock advance.
  std::shared_ptr<ResponderProbeExecutor> makeExecutor(std::vector<ProbeTrigger> triggers) {
    return ResponderProbeExecutor::create({std::move(triggers), 60.0}, delegate_, store_, client_,
                                          queue_);
  }
  // The probe chain hops back to the queue a few times.
  void settle() {
    // Each empty sync runs only after the work queued before it, so four of them drain up to four
    // hops the probe chain posts back to the queue.
    for (int hop = 0; hop < 4; ++hop) queue_->sync([] {});
  }
  std::vector<std::string> contexts() const {
    std::lock_guard lock(client_->mutex_);
    std::vector<std::string> contexts;
    for (const auto& call : client_->calls) contexts.push_back(call.context());
    return contexts;
  }

  testing::TemporaryDirectory folder_;
  std::shared_ptr<UserDefaults> store_ = UserDefaults::createWithPath(folder_ / "store.plist");
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::create("probe", clock_);
  std::shared_ptr<RecordingClient> client_ = std::make_shared<RecordingClient>();
  std::shared_ptr<AnsweringDelegate> delegate_ = std::make_shared<AnsweringDelegate>();
};

TEST_F(ResponderProbeExecutorTest, ProbesOnlyWhenTheirTriggerIsDue) {
  auto executor =
      makeExecutor({ProbeTrigger::time(3600), ProbeTrigger::onEvent(ProbeEvent::failedConnection)});

  // A timed probe with no id or loss of its own asks the delegate, so it records "cid-1" and 30.0.
  executor->performTimedProbeIfNeeded();
  settle();
  executor->performTimedProbeIfNeeded();  // its interval has not passed
  executor->performEventBasedProbeIfNeeded(ProbeEvent::failedConnection, "cid-x", 10.0, nullptr);
  settle();  // within the minimal interval
  EXPECT_EQ(contexts(), (std::vector<std::string>{"timed"}));

  // 61 seconds clears the 60-second minimal interval. The event probe then runs with the id and
  // loss it was given, "cid-x" and 10.0.
  clock_->advance(61s);
  executor->performEventBasedProbeIfNeeded(ProbeEvent::failedConnection, "cid-x", 10.0, nullptr);
  settle();
  // 3661 seconds have now passed since the first timed probe, more than its 3600-second interval,
  // so a second timed probe runs.
  clock_->advance(3600s);
  executor->performTimedProbeIfNeeded();
  settle();

  EXPECT_EQ(contexts(), (std::vector<std::string>{"timed", "failed-connection", "timed"}));
  std::lock_guard lock(client_->mutex_);
  EXPECT_EQ(client_->calls[0].correlationid(), "cid-1");
  EXPECT_EQ(client_->calls[0].pingpacketloss(), 30.0);
  EXPECT_EQ(client_->calls[1].correlationid(), "cid-x");
  EXPECT_EQ(client_->calls[1].pingpacketloss(), 10.0);
  std::lock_guard reported(delegate_->mutex_);
  EXPECT_EQ(delegate_->reported, 3);
}

// The first executor stores the last probe date. The second executor shares that store and sees
// the date, so with the clock unmoved its event probe falls inside the minimal interval and is
// refused.
TEST_F(ResponderProbeExecutorTest, TheLastProbeDateOutlivesTheExecutor) {
  makeExecutor({ProbeTrigger::time(10)})->performTimedProbeIfNeeded();
  settle();
  auto next = makeExecutor({ProbeTrigger::onEvent(ProbeEvent::failedConnection)});
  next->performTimedProbeIfNeeded();  // no time trigger
  next->performEventBasedProbeIfNeeded(ProbeEvent::failedConnection, "cid", std::nullopt, nullptr);
  settle();

  EXPECT_EQ(contexts(), (std::vector<std::string>{"timed"}));
}

}  // namespace
}  // namespace platform::packetresponder
