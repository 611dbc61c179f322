#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/frameworks/URLSessionNetworking/URLSessionClient.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/WakeupPipe.h"
#include "platform/runtime/testing/WaitUntil.h"

namespace platform::urlsession {
namespace {

using frameworks::qmx2core::ExchangeRequest;
using frameworks::qmx2core::ExchangeResponse;
using namespace std::string_literals;
using namespace std::chrono_literals;
using platform::testing::waitUntil;

// A loopback listener on an ephemeral port.
UniqueFd listenOnLoopback(int backlog, int& port) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(::listen(listener.get(), backlog), 0);
  EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  port = ntohs(address.sin_port);
  return listener;
}

// Takes one request on 127.0.0.1, keeps it whole and answers with the scripted text.
class OneRequestServer {
 public:
  explicit OneRequestServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = listenOnLoopback(1, port_);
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

// A host that takes every connection and never answers, as a captive network may before
// its login: it counts the connections made to it and those still open.
class SilentServer {
 public:
  SilentServer() : listener_(listenOnLoopback(64, port_)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentServer() {
    stopping_ = true;
    stop_.wake();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/silent"; }
  std::size_t accepted() const { return accepted_.load(); }
  std::size_t open() const { return open_.load(); }

 private:
  void serve() {
    std::vector<UniqueFd> connections;
    while (!stopping_) {
      std::vector<pollfd> watched{{stop_.readFd(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
      for (const auto& connection : connections) watched.push_back({connection.get(), POLLIN, 0});
      if (::poll(watched.data(), watched.size(), -1) < 0) continue;
      stop_.drain();
      if (watched[1].revents & POLLIN) {
        connections.emplace_back(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ++accepted_;
      }
      // A connection the client closed reads its end; what it sent is thrown away.
      std::vector<UniqueFd> kept;
      for (std::size_t i = 0; i < connections.size(); ++i) {
        char buffer[4096];
        if (i + 2 < watched.size() && watched[i + 2].revents != 0 &&
            ::recv(connections[i].get(), buffer, sizeof(buffer), 0) <= 0) {
          continue;
        }
        kept.push_back(std::move(connections[i]));
      }
      connections = std::move(kept);
      open_ = connections.size();
    }
  }

  int port_ = 0;
  UniqueFd listener_;
  WakeupPipe stop_ = WakeupPipe::create().take();
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::atomic<std::size_t> open_{0};
  std::thread thread_;
};

// The answers of a client's fetches, in the order they came, from the queue they are
// handed to.
class Answers {
 public:
  NetworkFetching::Completion record() {
    return [this](Result<HttpResponse> result) {
      std::lock_guard lock(mutex_);
      results_.push_back(std::move(result));
    };
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return results_.size();
  }
  Result<HttpResponse> at(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return results_.at(index);
  }
  bool waitFor(std::size_t count) const {
    return waitUntil([&] { return this->count() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Result<HttpResponse>> results_;

 public:
  // Last, so that it ends, running what is queued on it, before the results go.
  const std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("answers");
};

bool failedWith(const Result<HttpResponse>& result, const std::string& domain, long code) {
  return !result.ok() && result.error().domain == domain && result.error().code == code;
}

std::size_t threadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

const auto kOnline = [] { return true; };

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

// A host that never answers gets a few requests at once; the rest wait for its slots in
// the order they came, while another host's request goes through at once. A cancel ends
// its request once, closes its connection and gives the slot to the next one waiting;
// the client's end cancels every request left.
TEST(URLSessionClientTest, AHostGetsAFewRequestsAtOnceAndOthersAreNotHeldBack) {
  SilentServer silent;
  Answers answers;
  auto client = std::make_unique<URLSessionClient>(URLSessionClient::kDefaultTimeout, kOnline);
  constexpr std::size_t kPerHost = URLSessionClient::kMaxRequestsPerHost;
  std::vector<std::shared_ptr<FetchTask>> tasks;
  for (std::size_t i = 0; i < kPerHost + 2; ++i) {
    tasks.push_back(client->fetch(silent.url(), {}, answers.queue, answers.record()));
  }
  ASSERT_TRUE(waitUntil([&] { return silent.open() == kPerHost; }));

  OneRequestServer other("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  client->fetch(other.url(), {}, answers.queue, answers.record());
  ASSERT_TRUE(answers.waitFor(1));
  ASSERT_TRUE(answers.at(0).ok()) << answers.at(0).error().fullDescription();
  EXPECT_EQ(answers.at(0).value().body, "ok");
  EXPECT_EQ(silent.accepted(), kPerHost);

  tasks[0]->cancel();
  ASSERT_TRUE(answers.waitFor(2));
  EXPECT_TRUE(
      failedWith(answers.at(1), NetworkFetching::kUrlErrorDomain, NetworkFetching::kCancelled));
  ASSERT_TRUE(waitUntil([&] { return silent.accepted() == kPerHost + 1; }));
  // The cancelled request's connection is closed and its slot taken, by one request only.
  ASSERT_TRUE(waitUntil([&] { return silent.open() == kPerHost; }));
  tasks[0]->cancel();
  EXPECT_EQ(silent.accepted(), kPerHost + 1);

  client.reset();
  ASSERT_TRUE(answers.waitFor(kPerHost + 3));
  for (std::size_t i = 2; i < kPerHost + 3; ++i) {
    EXPECT_TRUE(
        failedWith(answers.at(i), NetworkFetching::kUrlErrorDomain, NetworkFetching::kCancelled))
        << i;
  }
  ASSERT_TRUE(waitUntil([&] { return silent.open() == 0; }));
  // A task that outlives its client does nothing.
  tasks.back()->cancel();
  EXPECT_EQ(answers.count(), kPerHost + 3);
}

// However many hosts, only so many requests run at once; a freed slot goes to the request
// that has waited longest among those that may take it.
TEST(URLSessionClientTest, AtMostAFewRequestsRunInAllAndAFreedSlotGoesToTheOldestWaiting) {
  constexpr std::size_t kPerHost = URLSessionClient::kMaxRequestsPerHost;
  static_assert(URLSessionClient::kMaxRequestsInFlight == 2 * kPerHost);
  SilentServer first;
  SilentServer second;
  SilentServer third;
  Answers answers;
  URLSessionClient client(URLSessionClient::kDefaultTimeout, kOnline);
  std::vector<std::shared_ptr<FetchTask>> firstTasks;
  std::vector<std::shared_ptr<FetchTask>> secondTasks;
  // The first host's last request waits for a slot of its host's, the third host's for
  // one of all.
  for (std::size_t i = 0; i <= kPerHost; ++i) {
    firstTasks.push_back(client.fetch(first.url(), {}, answers.queue, answers.record()));
  }
  for (std::size_t i = 0; i < kPerHost; ++i) {
    secondTasks.push_back(client.fetch(second.url(), {}, answers.queue, answers.record()));
  }
  client.fetch(third.url(), {}, answers.queue, answers.record());
  ASSERT_TRUE(waitUntil([&] { return first.open() + second.open() == 2 * kPerHost; }));

  firstTasks[0]->cancel();
  ASSERT_TRUE(waitUntil([&] { return first.accepted() == kPerHost + 1; }));
  EXPECT_EQ(third.accepted(), 0u);
  secondTasks[0]->cancel();
  ASSERT_TRUE(waitUntil([&] { return third.accepted() == 1; }));
  EXPECT_EQ(first.accepted() + second.accepted(), 2 * kPerHost + 1);
}

// The time-out counts from the call, on the client's clock: a request that waited for a
// slot has that much less once it runs.
TEST(URLSessionClientTest, ATimeOutCountsFromTheCallWaitingIncluded) {
  const auto clock = std::make_shared<VirtualClock>();
  SilentServer silent;
  Answers answers;
  URLSessionClient client(30s, kOnline, std::nullopt, clock);
  constexpr std::size_t kPerHost = URLSessionClient::kMaxRequestsPerHost;
  for (std::size_t i = 0; i < kPerHost; ++i) {
    client.fetch(silent.url(), {}, answers.queue, answers.record());
  }
  ASSERT_TRUE(waitUntil([&] { return silent.open() == kPerHost; }));
  clock->advance(10s);
  client.fetch(silent.url(), {}, answers.queue, answers.record());

  clock->advance(20s);
  ASSERT_TRUE(answers.waitFor(kPerHost));
  for (std::size_t i = 0; i < kPerHost; ++i) {
    EXPECT_TRUE(failedWith(answers.at(i), NetworkFetching::kNetworkingErrorDomain,
                           CURLE_OPERATION_TIMEDOUT));
  }
  EXPECT_EQ(answers.at(0).error().description, "Operation timed out after 30000 milliseconds");
  // The one that waited runs now, with the 10 s it has left.
  ASSERT_TRUE(waitUntil([&] { return silent.accepted() == kPerHost + 1; }));
  EXPECT_EQ(answers.count(), kPerHost);
  clock->advance(10s);
  ASSERT_TRUE(answers.waitFor(kPerHost + 1));
  EXPECT_TRUE(failedWith(answers.at(kPerHost), NetworkFetching::kNetworkingErrorDomain,
                         CURLE_OPERATION_TIMEDOUT));
}

// A burst costs the client one thread, whatever its size, and that thread ends with the
// last request.
TEST(URLSessionClientTest, ABurstOfRequestsTakesOneThreadUntilTheLastEnds) {
  SilentServer silent;
  Answers answers;
  const auto clock = std::make_shared<VirtualClock>();
  URLSessionClient client(30s, kOnline, std::nullopt, clock);
  const std::size_t before = threadsOfThisProcess();
  constexpr std::size_t kBurst = 200;
  for (std::size_t i = 0; i < kBurst; ++i) {
    client.fetch(silent.url(), {}, answers.queue, answers.record());
  }
  ASSERT_TRUE(waitUntil([&] { return silent.open() == URLSessionClient::kMaxRequestsPerHost; }));
  EXPECT_LE(threadsOfThisProcess(), before + 1);
  clock->advance(30s);
  ASSERT_TRUE(answers.waitFor(kBurst));
  EXPECT_TRUE(waitUntil([&] { return threadsOfThisProcess() == before; }))
      << threadsOfThisProcess() << " threads, " << before << " before";
}

// The client's thread hands a completion over and keeps nothing of the caller's: here the
// request holds the only reference to its completion queue, and the completion ends the
// client, whose end waits for that thread. Had the thread kept the queue, the queue would
// end there and wait for the completion, which waits for the thread.
TEST(URLSessionClientTest, ACompletionMayEndTheClientOnAQueueOnlyItsRequestHolds) {
  OneRequestServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  struct Outcome {
    std::atomic<bool> answered{false};
    std::atomic<bool> clientEnded{false};
  };
  // Shared, so that a client that never ends cannot reach this test's frame once it failed.
  const auto outcome = std::make_shared<Outcome>();
  {
    auto client = std::make_shared<URLSessionClient>(30s, kOnline);
    URLSessionClient& caller = *client;
    caller.fetch(server.url(), {}, DispatchQueue::create("only the request's"),
                 [client = std::move(client), outcome](Result<HttpResponse> result) mutable {
                   outcome->answered = result.ok() && result.value().body == "ok";
                   client.reset();
                   outcome->clientEnded = true;
                 });
  }
  EXPECT_TRUE(waitUntil([&] { return outcome->clientEnded.load(); }))
      << "the client's end and the completion queue's wait for each other";
  EXPECT_TRUE(outcome->answered);
  server.request();
}

// The client's thread ends once it has nothing left: a request that another thread makes
// while the last one's completion runs, after that decision, still runs, and the call
// does not wait for the thread that is ending.
TEST(URLSessionClientTest, ARequestMadeAsTheThreadEndsStillRuns) {
  const auto clock = std::make_shared<VirtualClock>();
  SilentServer silent;
  OneRequestServer answering("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  Answers answers;
  std::unique_ptr<URLSessionClient> client;
  std::atomic<int> checks{0};
  std::atomic<bool> madeInTime{false};
  // Asked on the client's thread as the timed-out request completes.
  const auto connected = [&] {
    if (checks++ > 0) return true;
    std::promise<void> made;
    std::thread caller([&] {
      client->fetch(answering.url(), {}, answers.queue, answers.record());
      made.set_value();
    });
    madeInTime = made.get_future().wait_for(10s) == std::future_status::ready;
    madeInTime ? caller.join() : caller.detach();
    return true;
  };
  client = std::make_unique<URLSessionClient>(30s, connected, std::nullopt, clock);
  client->fetch(silent.url(), {}, answers.queue, answers.record());
  ASSERT_TRUE(waitUntil([&] { return silent.open() == 1; }));
  clock->advance(30s);
  ASSERT_TRUE(answers.waitFor(2));
  EXPECT_TRUE(madeInTime);
  // Either may be handed on first: the timed-out one only after its completion returned.
  const bool answeredFirst = answers.at(0).ok();
  EXPECT_TRUE(failedWith(answers.at(answeredFirst ? 1 : 0), NetworkFetching::kNetworkingErrorDomain,
                         CURLE_OPERATION_TIMEDOUT));
  const auto second = answers.at(answeredFirst ? 0 : 1);
  ASSERT_TRUE(second.ok()) << second.error().fullDescription();
  EXPECT_EQ(second.value().body, "ok");
}

}  // namespace
}  // namespace platform::urlsession
