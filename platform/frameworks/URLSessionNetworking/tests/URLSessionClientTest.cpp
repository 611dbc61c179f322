#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/frameworks/URLSessionNetworking/URLSessionClient.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/FdIo.h"

namespace platform::urlsession {
namespace {

using frameworks::qmx2core::ExchangeRequest;
using frameworks::qmx2core::ExchangeResponse;
using namespace std::string_literals;

// Takes one request on 127.0.0.1, keeps it whole and answers with the scripted text.
class OneRequestServer {
 public:
  explicit OneRequestServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_.get(), 1), 0);
    EXPECT_EQ(::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneRequestServer() { thread_.join(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/call"; }
  std::string request() { return request_.get_future().get(); }

 private:
  void serve() {
    const UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::string received;
    char buffer[4096];
    for (;;) {
      const auto headerEnd = received.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        const auto lengthAt = received.find("Content-Length: ");
        const std::size_t bodyLength =
            lengthAt < headerEnd ? std::stoul(received.substr(lengthAt + 16)) : 0;
        if (received.size() >= headerEnd + 4 + bodyLength) break;
      }
      const ssize_t count = ::recv(connection.get(), buffer, sizeof(buffer), 0);
      if (count <= 0) break;
      received.append(buffer, static_cast<std::size_t>(count));
    }
    EXPECT_FALSE(writeAll(connection.get(), answer_).has_value());
    request_.set_value(received);
  }

  const std::string answer_;
  UniqueFd listener_{-1};
  int port_ = 0;
  std::promise<std::string> request_;
  std::thread thread_;
};

Result<ExchangeResponse> exchange(URLSessionClient& client, ExchangeRequest request) {
  auto queue = DispatchQueue::createDriven("test");
  std::optional<Result<ExchangeResponse>> result;
  client.exchange(std::move(request), queue,
                  [&](Result<ExchangeResponse> answer) { result = std::move(answer); });
  while (!result) queue->drain();
  return std::move(*result);
}

TEST(URLSessionClientTest, AnExchangePostsTheBytesAndHandsBackTheAnswer) {
  OneRequestServer server(
      "HTTP/1.1 201 Created\r\nContent-Length: 5\r\nAnswer-Kind: sealed\r\n"
      "Connection: close\r\n\r\nr\0ply"s);
  URLSessionClient client;
  const std::string body("se\0led", 6);
  auto answer = exchange(client, {server.url(), body, {{"Request-Kind", "test"}}});
  ASSERT_TRUE(answer.ok()) << answer.error().fullDescription();
  EXPECT_EQ(answer.value().statusCode, 201);
  EXPECT_EQ(answer.value().body, std::string("r\0ply", 5));
  EXPECT_EQ(answer.value().headers.at("Answer-Kind"), "sealed");

  const std::string request = server.request();
  EXPECT_TRUE(request.starts_with("POST /call HTTP/1.1\r\n"));
  EXPECT_NE(request.find("Request-Kind: test\r\n"), std::string::npos);
  EXPECT_TRUE(request.ends_with("\r\n\r\n" + body));
}

TEST(URLSessionClientTest, ABodyOverTheLimitIsCutThereAndStillAnswers) {
  const std::string body(64 * 1024, 'x');
  for (const std::optional<std::size_t> limit :
       {std::optional<std::size_t>(100), std::optional<std::size_t>(body.size()),
        std::optional<std::size_t>()}) {
    SCOPED_TRACE(limit ? std::to_string(*limit) : "none");
    OneRequestServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body);
    URLSessionClient client(
        URLSessionClient::kDefaultTimeout, [] { return true; }, limit);
    auto queue = DispatchQueue::createDriven("test");
    std::optional<Result<HttpResponse>> result;
    client.fetch(server.url(), {}, queue,
                 [&](Result<HttpResponse> answer) { result = std::move(answer); });
    while (!result) queue->drain();
    ASSERT_TRUE(result->ok()) << result->error().fullDescription();
    EXPECT_EQ(result->value().statusCode, 200);
    EXPECT_EQ(result->value().body, body.substr(0, limit.value_or(body.size())));
    server.request();
  }
}

TEST(URLSessionClientTest, AFailureIsTheNetworkingErrorUnlessTheMachineIsOffline) {
  std::uint16_t port = 0;
  {
    // A port that was free a moment ago, now closed.
    OneRequestServer closed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    const std::string url = closed.url();
    port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    URLSessionClient client;
    ASSERT_TRUE(exchange(client, {url, "x"}).ok());
  }
  const std::string closedUrl = "http://127.0.0.1:" + std::to_string(port) + "/";
  struct Case {
    bool online;
    std::string domain;
    long code;
  };
  for (const auto& [online, domain, code] :
       {Case{true, NetworkFetching::kNetworkingErrorDomain, CURLE_COULDNT_CONNECT},
        Case{false, URLSessionClient::kUrlErrorDomain,
             URLSessionClient::kNotConnectedToInternet}}) {
    SCOPED_TRACE(domain);
    URLSessionClient client(URLSessionClient::kDefaultTimeout,
                            [online = online] { return online; });
    auto answer = exchange(client, {closedUrl, "x"});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().domain, domain);
    EXPECT_EQ(answer.error().code, code);
  }

  // An answer is an answer, whatever the route table says.
  OneRequestServer server("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  URLSessionClient offline(URLSessionClient::kDefaultTimeout, [] { return false; });
  EXPECT_TRUE(exchange(offline, {server.url(), "x"}).ok());
}

}  // namespace
}  // namespace platform::urlsession
