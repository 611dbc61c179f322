#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/KillSwitchProtocol.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A recording kill-switch mirror. Records every call in `recorder`; completions wait for the test
// (see ScriptedCompletion) and are answered on the queue given at construction, else on the
// answering thread. Tests set the flags through the observables.
class FakeKillSwitch final : public KillSwitchProtocol {
 public:
  explicit FakeKillSwitch(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  bool enabled() const override;
  Observable<bool>& enabledObservable() override;
  bool active() const override;
  Observable<bool>& activeObservable() override;
  bool allowAccessToLocalNetworks() const override;
  Observable<bool>& allowAccessToLocalNetworksObservable() override;
  void state(StateCompletion completion) override;
  void setWithEnabled(bool enabled, bool active, bool allowAccessToLocalNetworks,
                      Completion completion) override;
  void setWithActive(bool active, Completion completion) override;
  void updateAnchorWithCompletion(Completion completion) override;
  void updateRemoteServicesWithCompletion(Completion completion) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  ScriptedCompletion<StateCompletion> stateAnswer{recorder};
  ScriptedCompletion<Completion> setWithEnabledAnswer{recorder};
  ScriptedCompletion<Completion> setWithActiveAnswer{recorder};
  ScriptedCompletion<Completion> updateAnchorWithCompletionAnswer{recorder};
  ScriptedCompletion<Completion> updateRemoteServicesWithCompletionAnswer{recorder};

 private:
  Observable<bool> enabledObservable_{bool{}};
  Observable<bool> activeObservable_{bool{}};
  Observable<bool> allowAccessToLocalNetworksObservable_{bool{}};
};

}  // namespace quillet::testing
