/*
 * Implements the reachability fake. Each check overload logs under its own selector-style name and
 * hands its completion to a separate ScriptedCompletion, so tests answer the two kinds apart.
 * flags and networkReachable return the public *Value fields without logging.
 */
#include "quillet/testing/FakeReachability.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeReachability::FakeReachability(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

void FakeReachability::checkWithTimeout(double seconds, CheckCompletion completion) {
  recorder.record("checkWithTimeout:completion:", {recordedValue(seconds)});
  checkWithTimeoutAnswer.handle(std::move(completion));
}

void FakeReachability::checkWithTimeout(double seconds, bool forceNetworkExchange,
                                        CheckCompletion completion) {
  recorder.record("checkWithTimeout:forceNetworkExchange:completion:",
                  {recordedValue(seconds), recordedValue(forceNetworkExchange)});
  checkWithTimeoutForceNetworkExchangeAnswer.handle(std::move(completion));
}

// Only logs; it does not touch either held completion.
void FakeReachability::cancel() { recorder.record("cancel"); }

std::uint32_t FakeReachability::flags() const { return flagsValue; }

bool FakeReachability::networkReachable() const { return networkReachableValue; }

}  // namespace quillet::testing
