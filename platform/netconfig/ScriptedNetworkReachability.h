#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/netconfig/NetworkReachability.h"

namespace platform::netconfig {

// A reachability target for tests: its flags, its failures and its changes are set by
// the test. Thread-safe.
class ScriptedNetworkReachability final : public NetworkReachability {
 public:
  std::optional<std::uint32_t> flags() const override;
  bool setCallback(Callback callback) override;
  bool scheduleWithQueue(std::shared_ptr<DispatchQueue> queue) override;
  void unschedule() override;

  // What flags() answers (nothing: the read fails).
  void setFlags(std::optional<std::uint32_t> flags);
  void failSetCallback() { setCallbackFails_ = true; }
  void failSchedule() { scheduleFails_ = true; }
  // Sets the flags and, while scheduled, queues the callback with them.
  void report(std::uint32_t flags);

  bool scheduled() const;
  bool hasCallback() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::uint32_t> flags_ = 0;
  bool setCallbackFails_ = false;
  bool scheduleFails_ = false;
  std::shared_ptr<Callback> callback_;
  std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace platform::netconfig
