#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "quillet/contracts/CorrelationId.h"
#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

// Answers "<prefix>-1", "<prefix>-2", … and records each call.
class FakeCorrelationId : public CorrelationId {
 public:
  explicit FakeCorrelationId(std::string prefix = "00000000-0000-0000-0000-000000000000");

  std::string generate() override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

 private:
  const std::string prefix_;
  std::mutex mutex_;
  std::int64_t last_ = 0;
};

}  // namespace quillet::testing
