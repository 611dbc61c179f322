/*
 * Serves as the collector for tests: a LoopbackHttpServer answers HTTPS with a self-signed
 * certificate and hands each request to receive(), which records it and replies with what
 * setReply() stored last. The handler and the test both take mutex_ around reply_ and requests_.
 * The proxy cleanup and closed-port URL serve all suites.
 */
#include "pemmit-send/tests/LoopbackCollector.h"

#include <signal.h>

#include <cstdlib>
#include <utility>

namespace pemmit::testing {

// Members initialize in declaration order, so certificate_ is ready before server_ needs its
// context.
LoopbackCollector::LoopbackCollector()
    : server_([this](const ReceivedRequest& request) { return receive(request); },
              certificate_.serverContext()) {
  // A client that gives up mid-answer must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
}

LoopbackCollector::~LoopbackCollector() = default;

std::string LoopbackCollector::url() const { return server_.base() + "/receive3"; }

void LoopbackCollector::setReply(CollectorReply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

// A copy is returned under the lock, so callers iterate while recording goes on.
std::vector<ReceivedRequest> LoopbackCollector::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Recording and copying the reply form one locked step, so each request gets the reply current
// when it arrived; the response is built outside the lock.
platform::testing::HttpResponse LoopbackCollector::receive(const ReceivedRequest& request) {
  CollectorReply reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    reply = reply_;
  }
  platform::testing::HttpResponse response;
  response.status = reply.status;
  // The content type is left empty; only the reply's headers are set.
  response.contentType.clear();
  response.headers = std::move(reply.headers);
  response.body = std::move(reply.body);
  response.hangUp = reply.hangUp;
  return response;
}

// Same path as url(), on a port from closedPort().
std::string closedPortUrl() {
  return "https://127.0.0.1:" +
         std::to_string(platform::testing::LoopbackHttpServer::closedPort()) + "/receive3";
}

// Lower- and upper-case spellings both go, no_proxy included.
void clearProxyEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

}  // namespace pemmit::testing
