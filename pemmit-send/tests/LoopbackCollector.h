#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pemmit-send/tests/TestCertificate.h"
#include "platform/crypto/OpenSslPointers.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/WakeupPipe.h"

namespace pemmit::testing {

// How the collector answers the next requests.
struct CollectorReply {
  int status = 200;
  std::vector<std::string> headers = {"X-QRX-Receiver-Ack: 1"};
  std::string body;
  // Close the connection after reading the request, without any answer.
  bool hangUp = false;
};

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::string> headerLines;
  std::string body;
  // The application protocols the client offered during the handshake.
  std::vector<std::string> offeredProtocols;
};

// An HTTPS server on 127.0.0.1 with an ephemeral port and a certificate made for the
// test. It takes one connection at a time, records each request and answers with the
// reply set last. Stops and joins its thread when destroyed.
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
  std::size_t abortedConnections() const { return aborted_.load(); }

 private:
  void serve();
  void handle(platform::UniqueFd connection);

  TestCertificate certificate_;
  platform::crypto::SslContextPointer context_;
  // Set while the listener is made, so declared before it.
  int port_ = 0;
  platform::UniqueFd listener_;
  platform::WakeupPipe stop_;

  mutable std::mutex mutex_;
  CollectorReply reply_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::string> offeredProtocols_;
  std::atomic<std::size_t> aborted_{0};
  std::thread thread_;
};

// An https URL on 127.0.0.1 where nothing listens.
std::string closedPortUrl();

// Removes the proxy variables that libcurl would follow, so requests go straight to
// the loopback collector.
void clearProxyEnvironment();

}  // namespace pemmit::testing
