/*
 * Starts the daemon under a fresh temporary root and checks serving from the outside. A ping is
 * answered with the request's id and a time, and the pid file later holds the process id. A
 * left-over file at the socket path is replaced by a socket of mode 0666 whatever umask the daemon
 * inherits. Malformed frames get no reply, and the same connection still answers a later ping.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/runtime/testing/WaitUntil.h"
#include "tests/e2e/DaemonProcess.h"

namespace e2e {
namespace {

// Returns an empty string while the pid file is missing, so waitUntil keeps polling until it is
// written.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class DaemonServingTest : public ::testing::Test {
 protected:
  TemporaryRoot root_;
};

TEST_F(DaemonServingTest, AnswersPingAndWritesItsPidFile) {
  DaemonProcess daemon(root_);
  ASSERT_TRUE(daemon.waitUntilServing());
  ServiceClient client(root_);
  const auto reply = client.call(request(HLM_REQ_PING), 7);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type(), HLM_MSG_RESPONSE);
  EXPECT_EQ(reply->opcode(), HLM_REQ_PING);
  EXPECT_EQ(reply->client_data(), 7u);
  EXPECT_TRUE(reply->has_time());
  EXPECT_FALSE(reply->has_error());

  // The pid file is written just after the socket starts serving.
  EXPECT_TRUE(platform::testing::waitUntil(
      [&] { return readFile(root_ / DaemonProcess::kPidFile) == std::to_string(daemon.pid()); },
      std::chrono::seconds(20)))
      << readFile(root_ / DaemonProcess::kPidFile);
}

TEST_F(DaemonServingTest, LeftOverSocketFileIsReplacedWithMode0666) {
  std::ofstream(root_ / DaemonProcess::kSocket) << "stale";
  // The started daemon inherits this restrictive umask, which is restored right after; the socket
  // still ends up 0666, so the daemon sets its mode itself.
  const mode_t previous = ::umask(0077);
  DaemonProcess daemon(root_);
  ::umask(previous);
  ASSERT_TRUE(daemon.waitUntilServing());
  struct stat info {};
  ASSERT_EQ(::stat((root_ / DaemonProcess::kSocket).c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0666u);
}

TEST_F(DaemonServingTest, MalformedRequestsGetNoReplyAndTheConnectionStaysUsable) {
  DaemonProcess daemon(root_);
  ASSERT_TRUE(daemon.waitUntilServing());
  ServiceClient client(root_);
  HlmMsg response = request(HLM_REQ_PING);
  response.set_type(HLM_MSG_RESPONSE);
  // None of these four sends may get a reply; one that did would arrive before the ping's reply
  // and fail the id check below.
  client.send(response);
  client.sendRaw(frame(std::string("\x08\x02", 2)));              // no opcode
  client.sendRaw(frame(std::string("\x08\x02\x10\xFB\x01", 5)));  // opcode 251
  client.sendRaw(frame(std::string("\x08\x02\x00", 3)));          // unparsable
  const auto reply = client.call(request(HLM_REQ_PING), 9);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->client_data(), 9u);
}

}  // namespace
}  // namespace e2e
