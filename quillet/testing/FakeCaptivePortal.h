#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/CaptivePortal.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A recording captive-portal detector. Records every call in `recorder`; completions wait for the
// test (see ScriptedCompletion) and are answered on the queue given at construction, else on the
// answering thread. The real one answers on the main queue; pass it to match.
class FakeCaptivePortal final : public CaptivePortal {
 public:
  explicit FakeCaptivePortal(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  std::string host() const override;
  void detectWithTimeout(double seconds, DetectCompletion completion) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  ScriptedCompletion<DetectCompletion> detectWithTimeoutAnswer{recorder};
  // What the getters answer.
  std::string hostValue{};
};

}  // namespace quillet::testing
