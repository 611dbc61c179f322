#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/loopback/LoopbackHttpServer.h"
#include "platform/loopback/SelfSignedCertificate.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace pemmit::testing {

// How the collector answers the next requests.
struct CollectorReply {
  int status = 200;
  std::vector<std::string> headers = {"X-QRX-Receiver-Ack: 1"};
  std::string body;
  // Close the connection after reading the request, without any answer.
  bool hangUp = false;
};

// What the collector was sent, the offered application protocols included.
using ReceivedRequest = platform::testing::HttpRequest;

// An HTTPS server on 127.0.0.1 with an ephemeral port and a certificate made for the
// test. It takes one connection at a time, records each request and answers with the
// reply set last.
class LoopbackCollector {
 public:
  LoopbackCollector();
  ~LoopbackCollector();
  LoopbackCollector(const LoopbackCollector&) = delete;
  LoopbackCollector& operator=(const LoopbackCollector&) = delete;

  // "https://127.0.0.1:<port>/receive3"
  std::string url() const;
  // The certificate that a client must trust to reach this collector.
  const std::string& caFile() const { return certificate_.pemFile(); }

  void setReply(CollectorReply reply);
  std::vector<ReceivedRequest> requests() const;
  // Connections that ended before a whole request was read (a refused certificate).
  std::size_t abortedConnections() const { return server_.abortedConnections(); }

 private:
  platform::testing::HttpResponse receive(const ReceivedRequest& request);

  const platform::testing::TemporaryDirectory folder_;
  const platform::testing::SelfSignedCertificate certificate_{folder_ / "certificate.pem"};
  mutable std::mutex mutex_;
  CollectorReply reply_;
  std::vector<ReceivedRequest> requests_;
  // Last, so it stops before what its handler uses goes away.
  platform::testing::LoopbackHttpServer server_;
};

// An https URL on 127.0.0.1 where nothing listens.
std::string closedPortUrl();

// Removes the proxy variables that libcurl would follow, so requests go straight to
// the loopback collector.
void clearProxyEnvironment();

}  // namespace pemmit::testing
