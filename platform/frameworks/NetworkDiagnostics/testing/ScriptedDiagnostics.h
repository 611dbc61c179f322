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
  void complete(std::size_t index, const std::optional<std::string>& result,
                std::vector<TestOutput> outputs = {}) const {
    run(index).completion(result, std::move(outputs));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Started> runs_;
  std::size_t cancels_ = 0;
};

}  // namespace platform::netdiag::testing
