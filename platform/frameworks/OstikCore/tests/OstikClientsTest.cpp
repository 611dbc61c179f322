/*
 * Tests both Ostik clients and OstikSerializer against ScriptedNetwork. ScriptedNetwork records
 * each request and answers with a preset Result through the test's driven queue. The send helper
 * runs one exchange and drains the queue, so the completion has run before send returns. Every
 * test builds the client under test on the same network, serializer, logger and product.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/OstikCore/OstikHeaderClient.h"
#include "platform/frameworks/OstikCore/OstikProtobufClient.h"
#include "platform/frameworks/OstikWire/OstikSerializer.h"
#include "platform/runtime/RecordingLogger.h"

namespace platform::frameworks::ostikcore {
namespace {

using qmx2core::ExchangeRequest;
using qmx2core::ExchangeResponse;

// Answers every request with the scripted response, keeping the requests.
class ScriptedNetwork final : public qmx2core::NetworkExchanging {
 public:
  // The answer is posted on the queue, not called inline, so it arrives only when the test drains
  // the queue. The answer is copied, so one preset serves every later send.
  void exchange(ExchangeRequest request, std::shared_ptr<DispatchQueue> queue,
                Completion completion) override {
    requests.push_back(std::move(request));
    queue->async([answer = answer, completion = std::move(completion)]() mutable {
      completion(std::move(answer));
    });
  }

  std::vector<ExchangeRequest> requests;
  Result<ExchangeResponse> answer = ExchangeResponse{};
};

class OstikClientsTest : public ::testing::Test {
 protected:
  // If the drain ends without a completion, send returns an "no completion" error. A client that
  // never answers then fails the ok() checks instead of crashing the test on an empty optional.
  Result<ExchangeResponse> send(qmx2core::NetworkExchanging& client, std::string body) {
    std::optional<Result<ExchangeResponse>> result;
    client.exchange({"https://ostik.example/account", std::move(body), {{"Accept", "*/*"}}}, queue_,
                    [&](Result<ExchangeResponse> answer) { result = std::move(answer); });
    queue_->drain();
    if (!result) return Error{"test", -1, "no completion"};
    return std::move(*result);
  }

  const OstikProduct product_{"VYR", "4.1.77"};
  const std::shared_ptr<ostikwire::OstikSerializer> serializer_ =
      std::make_shared<ostikwire::OstikSerializer>();
  std::shared_ptr<ScriptedNetwork> network_ = std::make_shared<ScriptedNetwork>();
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::createDriven("test");
};

// The body "request" must reach the network inside an envelope carrying the product, and the
// "reply" inside the answer's envelope must come back bare.
TEST_F(OstikClientsTest, MessagesTravelInEnvelopesNamingTheProduct) {
  OstikProtobufClient client(network_, serializer_, product_, logger_);
  network_->answer = ExchangeResponse{200, {}, serializer_->serialize({{"srv", "1"}, "reply"})};
  auto answer = send(client, "request");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value().body, "reply");
  const auto sent = serializer_->deserialize(network_->requests.at(0).body);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->product.code, "VYR");
  EXPECT_EQ(sent->product.version, "4.1.77");
  EXPECT_EQ(sent->message, "request");
}

// Three cases: a 503 passes through as ok with its body, a transport error keeps its code 7, and a
// 200 whose body is not an envelope becomes an error in the client's own domain.
TEST_F(OstikClientsTest, FailedAndMalformedAnswers) {
  OstikProtobufClient client(network_, serializer_, product_, logger_);
  network_->answer = ExchangeResponse{503, {}, "busy"};
  auto busy = send(client, "x");
  ASSERT_TRUE(busy.ok());
  EXPECT_EQ(busy.value().body, "busy");

  network_->answer = Error{"NetworkingError", 7, "no route"};
  auto transport = send(client, "x");
  ASSERT_FALSE(transport.ok());
  EXPECT_EQ(transport.error().code, 7);

  network_->answer = ExchangeResponse{200, {}, "not an envelope"};
  auto malformed = send(client, "x");
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().domain, OstikProtobufClient::kErrorDomain);
}

TEST_F(OstikClientsTest, EnvelopeDecodingRefusesTruncatedAndTrailingBytes) {
  // The embedded NUL survives because fields are length-prefixed, not terminated.
  const std::string good = serializer_->serialize({{"VYR", "4.1"}, std::string("m\0n", 3)});
  ASSERT_EQ(serializer_->deserialize(good)->message, std::string("m\0n", 3));
  // Each case must be rejected: empty input, a missing last byte, one trailing byte, a version
  // byte of 2, and a first field claiming 0xFFFFFFFF bytes with none following.
  for (const std::string& bad : {std::string(), good.substr(0, good.size() - 1), good + "x",
                                 "\x02" + good.substr(1), std::string("\x01\xff\xff\xff\xff", 5)}) {
    EXPECT_FALSE(serializer_->deserialize(bad).has_value());
  }
}

// The header client sends the body as it is, with the two product headers added next to the
// caller's Accept header, and returns the plain answer unchanged.
TEST_F(OstikClientsTest, TheHeaderClientAddsTheProductHeaders) {
  OstikHeaderClient client(network_, product_, logger_);
  network_->answer = ExchangeResponse{200, {}, "plain"};
  auto answer = send(client, "body");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value().body, "plain");
  const ExchangeRequest& sent = network_->requests.at(0);
  EXPECT_EQ(sent.body, "body");
  EXPECT_EQ(sent.headers.at(OstikHeaderClient::kProductHeader), "VYR");
  EXPECT_EQ(sent.headers.at(OstikHeaderClient::kVersionHeader), "4.1.77");
  EXPECT_EQ(sent.headers.at("Accept"), "*/*");
}

}  // namespace
}  // namespace platform::frameworks::ostikcore
