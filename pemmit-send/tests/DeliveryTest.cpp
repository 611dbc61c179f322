/*
 * Exercises pemmit_send, which stamps every record of an envelope with origin, send time and
 * connection address, posts it to a collector and returns whether the batch is done, plus its
 * response writer and timeout helpers. The fixture's LoopbackCollector records each request and
 * answers with the reply set last, while LogCapture gathers the log lines of each call. Case
 * tables show how status, acknowledgement and body size decide the result and the log, and how
 * transport failures end.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pemmit-send/Delivery.h"
#include "pemmit-send/tests/LoopbackCollector.h"
#include "platform/loopback/SelfSignedCertificate.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace pemmit {
namespace {

using namespace std::string_literals;
using testing::CollectorReply;
using testing::LoopbackCollector;

// A fixed send time, so stamps compare exactly.
constexpr std::int64_t kNow = 1'700'000'000;
// Logged whenever neither a header nor the body carries the acknowledgement.
const std::string kNoAck = "pemmit_send: 'Receiver-Ack:' value not present.";

// Built fresh per case because pemmit_send stamps the envelope it is given.
proto::Envelope oneEvent() {
  proto::Envelope envelope;
  proto::Record* record = envelope.add_record();
  record->set_proto_version(15);
  record->mutable_identity()->set_guid("G");
  proto::Event* event = record->add_event();
  event->add_type(13);
  event->add_type(0);
  event->add_type(4);
  event->set_time(kNow - 5);
  return envelope;
}

class DeliveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::clearProxyEnvironment();
    // libcurl's global init runs once before any request, paired with curl_global_cleanup after
    // the suite.
    curl_global_init(CURL_GLOBAL_ALL);
  }
  static void TearDownTestSuite() { curl_global_cleanup(); }

  CollectorTarget target() const { return {collector_.url(), collector_.caFile()}; }

  LoopbackCollector collector_;
  // Default-constructed; records sent with it get neither ip nor ip6.
  ConnectionAddress noAddress_;
};

// An envelope without records counts as done without opening a connection.
TEST_F(DeliveryTest, AnEmptyEnvelopeIsDoneWithoutAnyTraffic) {
  proto::Envelope envelope;
  EXPECT_TRUE(pemmit_send(&envelope, target(), noAddress_, kNow));
  EXPECT_TRUE(collector_.requests().empty());
}

TEST_F(DeliveryTest, TheStampedEnvelopeArrivesAsAnHttp11PostToReceive3) {
  proto::Envelope envelope = oneEvent();
  // The second record has no events and is stamped all the same.
  envelope.add_record()->mutable_identity()->set_vpn_name("other");
  EXPECT_TRUE(pemmit_send(&envelope, target(), noAddress_, kNow));

  const auto requests = collector_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/receive3");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");
  // HTTP/2 is not even offered: its lower-case header names would hide the
  // acknowledgement.
  EXPECT_EQ(requests[0].offeredProtocols, std::vector<std::string>{"http/1.1"});

  proto::Envelope received;
  ASSERT_TRUE(received.ParseFromString(requests[0].body));
  ASSERT_EQ(received.record_size(), 2);
  for (const proto::Record& record : received.record()) {
    EXPECT_EQ(record.connection().origin(), proto::ORIGIN_CLIENT);
    EXPECT_TRUE(record.connection().has_origin());
    EXPECT_EQ(record.connection().send_time(), kNow);
    EXPECT_FALSE(record.connection().has_ip());
    EXPECT_FALSE(record.connection().has_ip6());
  }
  ASSERT_EQ(received.record(0).event_size(), 1);
  EXPECT_EQ(received.record(0).event(0).type_size(), 3);
  EXPECT_EQ(received.record(0).event(0).time(), kNow - 5);
  // The caller keeps the stamps too.
  EXPECT_EQ(envelope.SerializeAsString(), requests[0].body);
}

// A batch is done only when acknowledged, by the X-QRX-Receiver-Ack header with that exact case or
// by "Receiver-Ack:" in any case within the kept body before any NUL byte, and then only for 200,
// 204, 404 or 413 among these statuses; 500 and 503 keep it. Other statuses than 200 log their
// status, except 413, which logs its own message. Bodies of up to 255 bytes are logged with
// control bytes escaped.
TEST_F(DeliveryTest, TheAnswerDecidesWhetherTheBatchIsDone) {
  const std::string ack = "X-QRX-Receiver-Ack: 1";
  struct Case {
    const char* name;
    CollectorReply reply;
    bool done;
    std::vector<std::string> log;
  } cases[] = {
      {"acknowledged 200", {200, {ack}, ""}, true, {}},
      {"200 without acknowledgement", {200, {}, "thanks"}, false, {kNoAck}},
      {"lower-case header name", {200, {"x-qrx-receiver-ack: 1"}, ""}, false, {kNoAck}},
      {"acknowledged in the body in any case", {200, {}, "done; receiver-ACK: 1"}, true, {}},
      {"body acknowledgement after a NUL byte",
       {200, {}, std::string("x\0Receiver-Ack:", 15)},
       false,
       {kNoAck}},
      {"500 without acknowledgement", {500, {}, "oops"}, false, {kNoAck}},
      {"acknowledged 503",
       {503, {ack}, "busy"},
       false,
       {"pemmit_send: HTTP status 503", "pemmit_send: Server diagnostics: busy"}},
      {"acknowledged 500 with a 256-byte body",
       {500, {ack}, std::string(256, 'd')},
       false,
       {"pemmit_send: HTTP status 500"}},
      {"acknowledged 404 with a 255-byte body",
       {404, {ack}, std::string(255, 'd')},
       true,
       {"pemmit_send: HTTP status 404",
        "pemmit_send: Server diagnostics: " + std::string(255, 'd')}},
      {"acknowledged 204", {204, {ack}, ""}, true, {"pemmit_send: HTTP status 204"}},
      // A collector's answer cannot start a line of its own in the log, nor reach a
      // terminal that shows it.
      {"acknowledged 503 with controls in the body",
       {503, {ack}, "busy\n\x1b[2Jsshd: Accepted\a\0x"s},
       false,
       {"pemmit_send: HTTP status 503",
        R"(pemmit_send: Server diagnostics: busy\n\x1b[2Jsshd: Accepted\x07\x00x)"}},
      {"413 without a body", {413, {ack}, ""}, true, {"pemmit_send: Request Entity Too Large."}},
      {"413 with a body",
       {413, {ack}, "limit 1 MiB"},
       true,
       {"pemmit_send: Request Entity Too Large. limit 1 MiB"}},
      {"413 with controls in the body",
       {413, {ack}, "limit\r\nroot: forged"},
       true,
       {R"(pemmit_send: Request Entity Too Large. limit\r\nroot: forged)"}},
      {"413 with a 300-byte body",
       {413, {ack}, std::string(300, 'b')},
       true,
       {"pemmit_send: Request Entity Too Large."}},
      // Only the first kMaxResponseBytes of an answer are kept and searched.
      {"acknowledged 200 with a 4 MiB body", {200, {ack}, std::string(4 << 20, 'x')}, true, {}},
      {"body acknowledgement at the end of the kept part",
       {200, {}, std::string(kMaxResponseBytes - 13, 'x') + "Receiver-Ack:"},
       true,
       {}},
      {"body acknowledgement past the kept part",
       {200, {}, std::string(kMaxResponseBytes - 12, 'x') + "Receiver-Ack:"},
       false,
       {kNoAck}},
  };
  // The last two cases bracket the limit: kMaxResponseBytes - 13 filler bytes plus the 13 of
  // "Receiver-Ack:" end exactly at it and are found; one more filler byte pushes the colon past
  // it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    collector_.setReply(c.reply);
    platform::LogCapture log;
    proto::Envelope envelope = oneEvent();
    EXPECT_EQ(pemmit_send(&envelope, target(), noAddress_, kNow), c.done);
    EXPECT_EQ(log.lines(), c.log);
  }
  // One request per case: a failed answer is not retried within the call.
  EXPECT_EQ(collector_.requests().size(), std::size(cases));
}

// Each call reports its whole 40,000-byte chunk as taken, so libcurl goes on with the transfer,
// yet the body stops at kMaxResponseBytes.
TEST(DeliveryBodyTest, TheWriterKeepsTheStartOfALongAnswerAndTakesAllOfIt) {
  std::string body;
  std::string chunk(40'000, 'c');
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pemmit_write_callback(chunk.data(), 1, chunk.size(), &body), chunk.size());
  }
  EXPECT_EQ(body, std::string(kMaxResponseBytes, 'c'));
}

// Each failure shows its libcurl code: 7 when nothing listens, 60 when the trusted certificate is
// not the collector's, 52 when the collector answers nothing. The batch is kept, but the records
// are stamped anyway.
TEST_F(DeliveryTest, TransportFailuresKeepTheBatch) {
  const platform::testing::TemporaryDirectory folder;
  const platform::testing::SelfSignedCertificate stranger(folder / "stranger.pem");
  struct Case {
    const char* name;
    CollectorTarget target;
    bool hangUp;
    std::string log;
  } cases[] = {
      {"nothing listens",
       {testing::closedPortUrl(), collector_.caFile()},
       false,
       "pemmit_send: curl_easy_perform() failed [7]"},
      // Proves that the collector's certificate is checked.
      {"certificate not trusted",
       {collector_.url(), stranger.pemFile()},
       false,
       "pemmit_send: curl_easy_perform() failed [60]"},
      {"collector hangs up", target(), true, "pemmit_send: curl_easy_perform() failed [52]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectorReply reply;
    reply.hangUp = c.hangUp;
    collector_.setReply(reply);
    platform::LogCapture log;
    proto::Envelope envelope = oneEvent();
    EXPECT_FALSE(pemmit_send(&envelope, c.target, noAddress_, kNow));
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.log});
    EXPECT_EQ(envelope.record(0).connection().send_time(), kNow);
  }
  // Only the collector that hung up ever saw a request.
  EXPECT_EQ(collector_.requests().size(), 1u);
  // The refused certificate ends its connection before a request is read, which counts as aborted.
  EXPECT_GE(collector_.abortedConnections(), 1u);
}

// IPv4 is stamped as four bytes in ip, IPv6 as sixteen bytes in ip6.
TEST_F(DeliveryTest, TheConnectionAddressIsStampedOnEveryRecord) {
  ConnectionAddress address;
  address.assign("10.0.0.1");
  proto::Envelope envelope = oneEvent();
  envelope.add_record();
  ASSERT_TRUE(pemmit_send(&envelope, target(), address, kNow));
  for (const proto::Record& record : envelope.record()) {
    EXPECT_EQ(record.connection().ip(), std::string("\x0A\x00\x00\x01", 4));
    EXPECT_FALSE(record.connection().has_ip6());
  }

  // An address that is no address stamps nothing new; earlier stamps stay.
  address.assign("10.0.0.300");
  // An address that fails to parse clears both flags.
  EXPECT_FALSE(address.connection_ip_set);
  EXPECT_FALSE(address.connection_ip6_set);
  ASSERT_TRUE(pemmit_send(&envelope, target(), address, kNow + 1));
  EXPECT_EQ(envelope.record(0).connection().ip(), std::string("\x0A\x00\x00\x01", 4));
  // The send time is restamped even so.
  EXPECT_EQ(envelope.record(0).connection().send_time(), kNow + 1);

  address.assign("2001:db8::1");
  proto::Envelope fresh = oneEvent();
  ASSERT_TRUE(pemmit_send(&fresh, target(), address, kNow));
  EXPECT_FALSE(fresh.record(0).connection().has_ip());
  EXPECT_EQ(fresh.record(0).connection().ip6(),
            std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16));

  // A null address clears both flags too.
  address.assign(nullptr);
  EXPECT_FALSE(address.connection_ip_set || address.connection_ip6_set);
}

// The cases fit 10,000 ms plus 1 ms per ten body bytes, capped at 30,000: 9 bytes add nothing,
// 199,999 bytes give 10,000 + 19,999 = 29,999, and 200,009 bytes reach the cap.
TEST(DeliveryTimeoutTest, TheTotalTimeoutGrowsWithTheBodyUpToThirtySeconds) {
  const std::pair<std::size_t, long> cases[] = {
      {0, 10'000},       {9, 10'000},       {100'000, 20'000},
      {199'999, 29'999}, {200'009, 30'000}, {524'288, 30'000},
  };
  for (const auto& [size, timeout] : cases)
    EXPECT_EQ(pemmit_total_timeout_ms(size), timeout) << size;
}

}  // namespace
}  // namespace pemmit
