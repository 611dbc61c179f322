/*
 * Hands out "<prefix>-N" ids, with N counting up from 1, and records each id handed out.
 */
#include "quillet/testing/FakeCorrelationId.h"

#include <utility>

namespace quillet::testing {

FakeCorrelationId::FakeCorrelationId(std::string prefix) : prefix_(std::move(prefix)) {}

std::string FakeCorrelationId::generate() {
  std::string id;
  {
    std::lock_guard lock(mutex_);
    // The increment happens under the lock, so concurrent callers never get the same number.
    id = prefix_ + "-" + std::to_string(++last_);
  }
  recorder.record("generate", {id});
  return id;
}

}  // namespace quillet::testing
