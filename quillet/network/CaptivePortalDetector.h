#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/frameworks/URLSessionNetworking/NetworkFetching.h"
#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/CaptivePortal.h"

namespace quillet {

// Fetches the detection address and judges the answer: a JSON object whose "status" is
// "OK" means the way is open, any other answer that arrives means a captive portal.
// Detections may overlap; each completes once, on the main queue, with the fetch's
// answer or with its time-out, whichever comes first. A fetch still under way at the
// time-out is cancelled.
class CaptivePortalDetector final : public CaptivePortal {
 public:
  // The most of an answer's body that is read: the detection server's answer is a few
  // bytes, and a hotspot must not make the agent hold a large page, even one that
  // arrives after the time-out. A longer body is judged by its first bytes.
  static constexpr std::size_t kMaxAnswerBytes = 4096;

  // With the agent's HTTP client, which reads at most kMaxAnswerBytes of a body,
  // answering on the process's main queue.
  explicit CaptivePortalDetector(std::string host);
  CaptivePortalDetector(std::string host,
                        std::shared_ptr<platform::urlsession::NetworkFetching> networkClient,
                        std::shared_ptr<platform::DispatchQueue> mainQueue);

  std::string host() const override { return host_; }
  // A time-out of zero or less arms no timer: the answer, or the client's own
  // time-out, completes the detection.
  void detectWithTimeout(double seconds, DetectCompletion completion) override;

  // The decision on a non-empty body.
  static bool isCaptivePortal(std::string_view body);

 private:
  const std::string host_;
  const std::shared_ptr<platform::urlsession::NetworkFetching> networkClient_;
  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
};

}  // namespace quillet
