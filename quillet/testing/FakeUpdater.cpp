/*
 * Records beta-channel calls and hands their completions to scripted answers. The observable flag
 * starts false, and no call here changes it.
 */
#include "quillet/testing/FakeUpdater.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeUpdater::FakeUpdater(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

Observable<bool>& FakeUpdater::betaChannel() { return betaChannel_; }

void FakeUpdater::betaChannel(ChannelCompletion completion) {
  // The recorded name ends in a colon, so a test must match it with the colon.
  recorder.record("betaChannel:");
  betaChannelAnswer.handle(std::move(completion));
}

void FakeUpdater::setBetaChannelWithEnabled(bool enabled, Completion completion) {
  recorder.record("setBetaChannelWithEnabled", {recordedValue(enabled)});
  setBetaChannelWithEnabledAnswer.handle(std::move(completion));
}

}  // namespace quillet::testing
