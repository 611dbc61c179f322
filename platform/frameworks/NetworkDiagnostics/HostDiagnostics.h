#pragma once

#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/frameworks/NetworkDiagnostics/Diagnostics.h"

namespace platform::netdiag {

// The product's small runner. Its input names the hosts to test ("hosts", a list of
// host names, and optionally "port", default 443); each host gets a name resolution and
// a timed TCP connect. The encoded result holds one "1" or "0" per test, in order.
class HostDiagnostics final : public Diagnostics {
 public:
  HostDiagnostics() = default;
  ~HostDiagnostics() override;
  HostDiagnostics(const HostDiagnostics&) = delete;
  HostDiagnostics& operator=(const HostDiagnostics&) = delete;

  void testWithBinaryOutput(const PropertyValue::Dictionary& input, double before,
                            ProgressHandler progress, Completion completion) override;
  void cancelTests(std::function<void()> completion) override;

 private:
  struct Run;

  void finish(Run& run);

  std::mutex mutex_;
  std::vector<std::shared_ptr<Run>> runs_;
  std::vector<std::function<void()>> cancelCompletions_;
};

}  // namespace platform::netdiag
