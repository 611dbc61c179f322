#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/PropertyValue.h"

namespace platform::netdiag {

// The kinds of steps a run goes through, numbered as the runner reports them.
enum class StepKind : int {
  hostInfo = 0,
  list = 1,
  ping = 2,
  resolve = 3,
  http = 4,
  responder = 5,
  version = 6,
};

struct DiagnosticsStep {
  int kind = 0;
  // How many of the run's steps of this kind have started; 0 when none.
  int number = 0;
};

struct DiagnosticsProgress {
  // The fraction done; 1 or more means done.
  double progress = 0;
  std::vector<DiagnosticsStep> steps;
};

struct TestOutput {
  // "succeded" (Boolean), "name", "command", "log" (strings).
  PropertyValue::Dictionary dictionary;
};

// Runs the network tests that its input describes.
class Diagnostics {
 public:
  using ProgressHandler = std::function<void(const DiagnosticsProgress& progress)>;
  // The encoded result (nothing when the run produced none) and one output per test.
  using Completion = std::function<void(const std::optional<std::string>& result,
                                        std::vector<TestOutput> outputs)>;

  virtual ~Diagnostics() = default;

  // Starts a run that ends within `before` seconds. Progress and the one completion come
  // on the runner's own threads.
  virtual void testWithBinaryOutput(const PropertyValue::Dictionary& input, double before,
                                    ProgressHandler progress, Completion completion) = 0;
  // Ends every running run; `completion` runs once they have ended.
  virtual void cancelTests(std::function<void()> completion) = 0;
};

}  // namespace platform::netdiag
