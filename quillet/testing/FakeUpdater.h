#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/UpdaterProtocol.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A recording update channel. Records every call in `recorder`; completions wait for the test (see
// ScriptedCompletion) and are answered on the queue given at construction, else on the answering
// thread.
class FakeUpdater final : public UpdaterProtocol {
 public:
  explicit FakeUpdater(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  Observable<bool>& betaChannel() override;
  void betaChannel(ChannelCompletion completion) override;
  void setBetaChannelWithEnabled(bool enabled, Completion completion) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  ScriptedCompletion<ChannelCompletion> betaChannelAnswer{recorder};
  ScriptedCompletion<Completion> setBetaChannelWithEnabledAnswer{recorder};

 private:
  Observable<bool> betaChannel_{bool{}};
};

}  // namespace quillet::testing
