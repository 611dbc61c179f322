#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/frameworks/NetworkDiagnostics/Diagnostics.h"

namespace platform::netdiag::testing {

// Diagnostics whose runs the test drives: each start is kept with its input, time limit
// and callbacks; cancels are counted and answered at once.
class ScriptedDiagnostics final : public Diagnostics {
 public:
  struct Started {
    PropertyValue::Dictionary input;
    double before = 0;
    ProgressHandler progress;
    Completion completion;
  };

  void testWithBinaryOutput(const PropertyValue::Dictionary& input, double before,
                            ProgressHandler progress, Completion completion) override {
    std::lock_guard lock(mutex_);
    runs_.push_back({input, before, std::move(progress), std::move(completion)});
  }
  void cancelTests(std::function<void()> completion) override {
    {
      std::lock_guard lock(mutex_);
      ++cancels_;
    }
    if (completion) completion();
  }

  std::size_t runCount() const {
    std::lock_guard lock(mutex_);
    return runs_.size();
  }
  Started run(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return runs_.at(index);
  }
  std::size_t cancels() const {
    std::lock_guard lock(mutex_);
    return cancels_;
  }
  void reportProgress(std::size_t index, const DiagnosticsProgress& progress) const {
    run(index).progress(progress);
  }
  // Each run completes once; later calls for it do nothing.
  void complete(std::size_t index, const std::optional<std::string>& result,
                std::vector<TestOutput> outputs = {}) {
    Completion completion;
    {
      std::lock_guard lock(mutex_);
      completion = std::exchange(runs_.at(index).completion, nullptr);
      runs_.at(index).progress = nullptr;  // a finished run gets no more progress
    }
    if (completion) completion(result, std::move(outputs));
  }
  // Ends every run still open without a result, as a cancel would.
  void completeRemaining() {
    for (std::size_t index = 0; index < runCount(); ++index) complete(index, std::nullopt);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Started> runs_;
  std::size_t cancels_ = 0;
};

}  // namespace platform::netdiag::testing
