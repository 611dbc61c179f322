#include "pemmit-send/tests/LoopbackCollector.h"

#include <openssl/ssl.h>
#include <signal.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace pemmit::testing {
namespace {

platform::crypto::SslContextPointer tlsContext(const TestCertificate& certificate) {
  platform::crypto::SslContextPointer context(SSL_CTX_new(TLS_server_method()));
  if (!context || SSL_CTX_use_certificate(context.get(), certificate.certificate()) != 1 ||
      SSL_CTX_use_PrivateKey(context.get(), certificate.key()) != 1) {
    throw std::runtime_error("TLS context");
  }
  return context;
}

}  // namespace

LoopbackCollector::LoopbackCollector()
    : server_([this](const ReceivedRequest& request) { return receive(request); },
              tlsContext(certificate_)) {
  // A client that gives up mid-answer must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
}

LoopbackCollector::~LoopbackCollector() = default;

std::string LoopbackCollector::url() const { return server_.base() + "/receive3"; }

void LoopbackCollector::setReply(CollectorReply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

std::vector<ReceivedRequest> LoopbackCollector::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

platform::testing::HttpResponse LoopbackCollector::receive(const ReceivedRequest& request) {
  CollectorReply reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    reply = reply_;
  }
  platform::testing::HttpResponse response;
  response.status = reply.status;
  response.contentType.clear();
  response.headers = std::move(reply.headers);
  response.body = std::move(reply.body);
  response.hangUp = reply.hangUp;
  return response;
}

std::string closedPortUrl() {
  return "https://127.0.0.1:" +
         std::to_string(platform::testing::LoopbackHttpServer::closedPort()) + "/receive3";
}

void clearProxyEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

}  // namespace pemmit::testing
