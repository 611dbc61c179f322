/*
 * Tests GpbConnection's framing over a socket pair. Recorder collects each received payload and
 * supplies the size limits, and the fixture's pump() runs loop passes until nothing is left to
 * read or write. Frames arrive whole however they are split, headers with a wrong magic or an
 * oversize length close the connection, the send queue is capped, and an oversize outgoing message
 * is dropped on its own. The last tests cover peer credentials, GpbIntConnection refusing a
 * negative descriptor, and the time limit on the uninstall script.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "hlmsg.pb.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "warrend/GpbConnection.h"
#include "warrend/GpbIntConnection.h"
#include "warrend/PeerTrust.h"
#include "warrend/tests/LoopTestSupport.h"

namespace warrend {
namespace {

using testing::frame;
using testing::pass;
using testing::readAvailable;
using testing::socketPair;
using testing::writeAll;

// Trusts the peers of this process: its own user running this very program.
PeerTrust thisProgram() { return PeerTrust(::geteuid(), std::nullopt, "/proc/self/exe"); }

// Records every payload it is handed.
class Recorder final : public GpbConnection {
 public:
  // The constructor is private, so a Recorder is made only through create() and held by a
  // shared_ptr.
  static std::shared_ptr<Recorder> create(ConnectionLoop& loop, int fd) {
    return std::shared_ptr<Recorder>(new Recorder(loop, fd));
  }
  std::vector<std::string> payloads;
  // Set before the peer sends; the trusted ones unless a test narrows them.
  Limits bounds = kTrustedLimits;

 protected:
  void processMsg(const std::uint8_t* data, std::size_t length) override {
    // The payload is copied byte for byte, so an empty frame records "" and binary content stays
    // intact.
    payloads.emplace_back(reinterpret_cast<const char*>(data), length);
  }
  // The connection takes its limits from here, so a test can narrow them case by case.
  Limits limits() const override { return bounds; }

 private:
  Recorder(ConnectionLoop& loop, int fd) : GpbConnection(loop, fd, thisProgram()) {}
};

class GpbConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The connection now owns our end of the pair; peer_ stays with the test and plays the client.
    auto [ours, peer] = socketPair();
    peer_ = std::move(peer);
    connection_ = Recorder::create(loop_, ours.release());
    connection_->resume();
  }

  // Passes until nothing more can be read or written (or the connection is gone).
  void pump(int maxPasses = 100000) {
    // The loop stops early once the connection has closed, since fd() is then -1.
    for (int i = 0; i < maxPasses && connection_->fd() >= 0; ++i) {
      const size_t before = connection_->payloads.size();
      pass(loop_);
      // If a pass delivered nothing new, has nothing to write and left no unread byte, the
      // exchange has settled.
      if (connection_->payloads.size() == before && !connection_->wantWrite() && !readable()) {
        return;
      }
    }
  }
  bool readable() const {
    char byte;
    // MSG_PEEK leaves the byte for the connection to read, and MSG_DONTWAIT stops an empty socket
    // from blocking.
    return ::recv(connection_->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  ConnectionLoop loop_;
  platform::UniqueFd peer_;
  std::shared_ptr<Recorder> connection_;
};

// The id goes into client_data, which replies carry back, as the uninstall test below checks.
std::string pingRequest(std::uint64_t id) {
  HlmMsg msg;
  msg.set_type(HLM_MSG_REQUEST);
  msg.set_opcode(HLM_REQ_PING);
  msg.set_client_data(id);
  return msg.SerializeAsString();
}

TEST_F(GpbConnectionTest, FrameInAnySegmentationGivesExactlyOnePayload) {
  const std::string payload = pingRequest(5);
  const std::string bytes = frame(payload);
  // Chunk sizes run from the whole frame down to one byte, and each chunk is pumped before the
  // next. The reader must therefore keep a partial header or payload across passes.
  for (size_t chunk : {bytes.size(), size_t{1}, size_t{2}, size_t{3}, size_t{7}}) {
    connection_->payloads.clear();
    for (size_t offset = 0; offset < bytes.size(); offset += chunk) {
      writeAll(peer_.get(), bytes.substr(offset, chunk));
      pump();
    }
    // There is exactly one payload for each split, so a divided header never gives an empty or
    // repeated delivery.
    ASSERT_EQ(connection_->payloads.size(), 1u) << "chunk " << chunk;
    EXPECT_EQ(connection_->payloads[0], payload);
  }
}

TEST_F(GpbConnectionTest, TwoFramesInOneWriteArriveInOrderAcrossPasses) {
  // Both frames arrive in a single write, so the reader must stop at the first frame's end and
  // keep the rest for the second.
  writeAll(peer_.get(), frame("first") + frame("second"));
  pass(loop_);
  EXPECT_TRUE(connection_->payloads.empty());  // header, then payload: two passes at least
  pump();
  EXPECT_EQ(connection_->payloads, (std::vector<std::string>{"first", "second"}));
}

TEST_F(GpbConnectionTest, EmptyPayloadIsHandedOn) {
  writeAll(peer_.get(), frame(""));
  pump();
  EXPECT_EQ(connection_->payloads, std::vector<std::string>{""});
  // A zero-length payload is valid and leaves the connection open.
  EXPECT_GE(connection_->fd(), 0);
}

TEST_F(GpbConnectionTest, RejectedHeadersCloseTheConnection) {
  struct Case {
    std::string header;
    std::string log;
  };
  // In the first case the magic does not match. The other two announce lengths over the trusted
  // limit, as their log lines show, the last being the largest the length field holds.
  const Case cases[] = {
      {std::string("\xDD\xCC\xBB\xAA\x00\x00\x00\x01", 8), "GpbConnection: Magic doesn't match"},
      {std::string("\xAA\xBB\xCC\xDD\x04\x00\x00\x01", 8),
       "GpbConnection: Received message too large:67108865 bytes"},
      {std::string("\xAA\xBB\xCC\xDD\xFF\xFF\xFF\xFF", 8),
       "GpbConnection: Received message too large:4294967295 bytes"},
  };
  for (const Case& c : cases) {
    // Calling SetUp() again gives each case a fresh socket pair and Recorder, since the previous
    // case closed its connection.
    SetUp();
    platform::LogCapture log;
    // A byte follows the header, yet nothing is delivered: the header alone decides.
    writeAll(peer_.get(), c.header + "x");
    pump();
    EXPECT_TRUE(log.contains(c.log)) << c.log;
    EXPECT_EQ(connection_->fd(), -1);
    EXPECT_TRUE(connection_->payloads.empty());
    EXPECT_TRUE(loop_.allConnections().empty());
  }
}

TEST_F(GpbConnectionTest, PayloadOfExactlyTheLimitIsReceived) {
  const std::string payload(GpbConnection::kMaxPayload, 'p');
  std::thread writer([&] { writeAll(peer_.get(), frame(payload)); });
  while (connection_->payloads.empty() && connection_->fd() >= 0) loop_.runPass();
  writer.join();
  ASSERT_EQ(connection_->payloads.size(), 1u);
  EXPECT_EQ(connection_->payloads[0].size(), payload.size());
}

TEST_F(GpbConnectionTest, UntrustedPeerMayAnnounceOnlyASmallPayload) {
  connection_->bounds = GpbConnection::kUntrustedLimits;
  // A payload of exactly kUntrustedLimits.maxPayload is still accepted.
  const std::string largest(GpbConnection::kUntrustedLimits.maxPayload, 'p');
  std::thread writer([&] { writeAll(peer_.get(), frame(largest)); });
  while (connection_->payloads.empty() && connection_->fd() >= 0) loop_.runPass();
  writer.join();
  ASSERT_EQ(connection_->payloads.size(), 1u);
  EXPECT_EQ(connection_->payloads[0].size(), largest.size());

  for (const std::uint32_t announced :
       {GpbConnection::kUntrustedLimits.maxPayload + 1, GpbConnection::kMaxPayload}) {
    SetUp();
    connection_->bounds = GpbConnection::kUntrustedLimits;
    platform::LogCapture log;
    // The header announces the length while the payload that follows is shorter, so it is the
    // header that must be refused.
    const auto header = common::ServiceFrame::header(announced);
    writeAll(peer_.get(), std::string(header.begin(), header.end()) + "payload");
    pump();
    EXPECT_TRUE(log.contains(
        "GpbConnection: Received message too large:" + std::to_string(announced) + " bytes"))
        << announced;
    EXPECT_EQ(connection_->fd(), -1);
    EXPECT_TRUE(connection_->payloads.empty());
  }
}

TEST_F(GpbConnectionTest, PeerThatNeverReadsIsClosedWhenItsRepliesReachTheLimit) {
  connection_->bounds = GpbConnection::kUntrustedLimits;
  const std::string reply(1000, 'r');
  platform::LogCapture log;
  std::size_t queued = 0;
  // The socket's buffers fill first; then the queue grows until it is full.
  for (int i = 0; i < 100000 && !connection_->wantClose(); ++i) {
    connection_->send(reply);
    // The send that crossed the limit is not counted, so queued holds only the replies accepted
    // before the close.
    if (!connection_->wantClose()) ++queued;
    pass(loop_);
  }
  EXPECT_EQ(connection_->fd(), -1);
  // As the log text shows, the untrusted queue limit is 65536 bytes.
  EXPECT_TRUE(log.contains("GpbConnection: Send queue over 65536 bytes, closing"));

  // What reached the peer is whole frames, then at most the head's first bytes; the
  // rest waited in the queue, which was full to within one reply.
  const std::string arrived = readAvailable(peer_.get());
  // Integer division counts only whole frames, so a partly sent head frame is left out.
  const std::size_t delivered = arrived.size() / frame(reply).size();
  // For example, with 180 replies queued and 115 delivered, 65 × 1000 = 65000 bytes waited: that
  // is at most 65536, and 66000 would exceed it.
  const std::size_t waiting = (queued - delivered) * reply.size();
  EXPECT_LE(waiting, GpbConnection::kUntrustedLimits.maxQueuedBytes);
  // Together the two checks show that the close came on the first reply that would have pushed the
  // queue past the limit.
  EXPECT_GT(waiting + reply.size(), GpbConnection::kUntrustedLimits.maxQueuedBytes);

  connection_->send(reply);
  // After the close, send() adds nothing, so there is nothing to write.
  EXPECT_FALSE(connection_->wantWrite()) << "a closed connection queues nothing";
}

TEST_F(GpbConnectionTest, PingReplyTravelsAsTheKnownTwentyOneBytes) {
  connection_->send(pingRequest(5));
  pump();
  // This is the full byte sequence the peer receives for pingRequest(5): an 8-byte frame header
  // and then 13 bytes of message, 21 bytes in all.
  const std::string expected(
      "\xAA\xBB\xCC\xDD\x00\x00\x00\x0D\x08\x02\x10\x01\x21\x05\x00\x00\x00\x00\x00\x00\x00", 21);
  EXPECT_EQ(readAvailable(peer_.get()), expected);
}

TEST_F(GpbConnectionTest, OversizedOutgoingMessageIsDroppedAndTheNextStillArrives) {
  platform::LogCapture log;
  // This message is one byte over kMaxPayload, so it is logged and dropped. The two sends after it
  // are still framed and delivered in order, the empty one included.
  connection_->send(std::string(GpbConnection::kMaxPayload + 1, 'x'));
  connection_->send("next");
  connection_->send("");
  pump();
  EXPECT_TRUE(log.contains("GpbConnection: Sent message too large:67108865 bytes"));
  EXPECT_EQ(readAvailable(peer_.get()), frame("next") + frame(""));
  // Once the two frames are out, nothing remains to write.
  EXPECT_FALSE(connection_->wantWrite());
}

TEST_F(GpbConnectionTest, PeerClosingWithRepliesQueuedEmptiesTheQueueAndClosesInOnePass) {
  connection_->send("one");
  connection_->send("two");
  // The peer closes while two replies are still waiting to be written.
  peer_.reset();
  platform::LogCapture log;
  // A single pass notices the close, empties the queue and removes the connection from the loop.
  pass(loop_);
  EXPECT_TRUE(log.contains("GpbConnection: Connection closed from remote side"));
  EXPECT_EQ(connection_->fd(), -1);
  EXPECT_FALSE(connection_->wantWrite());
  EXPECT_TRUE(loop_.allConnections().empty());
}

TEST_F(GpbConnectionTest, SendFromAnotherThreadWakesTheRunningLoop) {
  // The loop runs on its own thread, so send() from another thread must wake it up for the write
  // to happen.
  loop_.run();
  std::thread([&] { connection_->send("hello"); }).join();
  std::string received;
  const std::string expected = frame("hello");
  // recv may return the frame in pieces, so reading goes on until the whole frame has arrived.
  while (received.size() < expected.size()) {
    char buffer[64];
    const ssize_t n = ::recv(peer_.get(), buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    received.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(received, expected);
  // The loop thread is stopped before the fixture's members are destroyed.
  loop_.interrupt();
}

TEST_F(GpbConnectionTest, PeerCredentialsComeFromTheSocket) {
  // The credentials belong to the socket's other end, which here is this same process.
  EXPECT_EQ(connection_->uid(), ::getuid());
  EXPECT_EQ(connection_->gid(), ::getgid());
  EXPECT_EQ(connection_->pid(), ::getpid());
  EXPECT_EQ(connection_->executablePath(), std::filesystem::read_symlink("/proc/self/exe"));

  int fds[2];
  // A pipe is not a socket, so the credential lookup fails, is logged, and leaves both ids at
  // kUnknownId.
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  platform::LogCapture log;
  auto onPipe = Recorder::create(loop_, fds[0]);
  EXPECT_TRUE(log.contains("GpbConnection: getpeereid() failed."));
  EXPECT_EQ(onPipe->uid(), GpbConnection::kUnknownId);
  EXPECT_EQ(onPipe->gid(), GpbConnection::kUnknownId);
}

TEST(GpbIntConnectionTest, NegativeDescriptorCreatesNothing) {
  ConnectionLoop loop;
  // For a negative descriptor, create() returns null instead of a connection.
  EXPECT_EQ(GpbIntConnection::create(loop, -1, platform::Clock::system(), thisProgram()), nullptr);
}

TEST(GpbIntConnectionTest, HungUninstallScriptIsKilledAtItsTimeLimit) {
  if (::geteuid() != 0) GTEST_SKIP() << "uninstalling is the superuser's request";
  const platform::testing::TemporaryRoot root;
  const std::string script =
      root.resolve("/Library/Application Support/VyrTulnet/hub/uninstall.sh");
  std::filesystem::create_directories(std::filesystem::path(script).parent_path());
  // The script never ends on its own. exec replaces the shell, so the process that gets killed is
  // sleep itself.
  std::ofstream(script) << "#!/bin/sh\nexec sleep 600\n";
  // With owner_all, only its owner can run the script.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);

  const auto clock = std::make_shared<platform::VirtualClock>();
  ConnectionLoop loop;
  auto [ours, peer] = socketPair();
  GpbIntConnection::create(loop, ours.release(), clock, thisProgram())->resume();
  platform::LogCapture log;
  loop.run();
  HlmMsg request;
  request.set_type(HLM_MSG_REQUEST);
  request.set_opcode(HLM_REQ_UNINSTALL);
  request.set_client_data(3);
  writeAll(peer.get(), frame(request.SerializeAsString()));

  // One pending timer means the script is running and its limit is armed; advancing the clock two
  // minutes reaches the 120-second limit.
  EXPECT_TRUE(platform::testing::waitUntil([&] { return clock->pendingCount() == 1; }));
  clock->advance(std::chrono::minutes(2));
  const auto payload = testing::receivePayload(peer.get());
  ASSERT_TRUE(payload);
  HlmMsg reply;
  ASSERT_TRUE(reply.ParseFromString(*payload));
  // The error text names the script's full path under the temporary root and the limit in seconds.
  const std::string error = "Failed to execute " + script + " [killed after 120 s]";
  EXPECT_EQ(reply.error(), error);
  // The request's client_data of 3 comes back in the reply, so the client can match the two.
  EXPECT_EQ(reply.client_data(), 3u);
  EXPECT_TRUE(log.contains(error));
}

}  // namespace
}  // namespace warrend
