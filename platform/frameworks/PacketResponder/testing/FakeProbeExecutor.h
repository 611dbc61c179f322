/*
 * Test double for ProbeExecutor that never probes. The constructor keeps its four arguments as
 * public const fields, so a test can check what a factory passed in. Each probe call only adds to
 * a tally behind one mutex, and tests read copies of the tallies through timedProbes() and
 * eventProbes().
 */
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/PacketResponder/PacketResponderClient.h"
#include "platform/frameworks/PacketResponder/ProbeExecutor.h"
#include "platform/runtime/UserDefaults.h"

namespace platform::packetresponder::testing {

// An executor that only records what it was made with and asked for.
class FakeProbeExecutor final : public ProbeExecutor {
 public:
  // One recorded call to performEventBasedProbeIfNeeded; the progress argument is not kept.
  struct EventProbe {
    ProbeEvent event;
    std::string correlationId;
    std::optional<double> pingPacketLoss;
  };

  FakeProbeExecutor(ProbeConfiguration configuration, std::weak_ptr<ProbeExecutorDelegate> delegate,
                    std::shared_ptr<UserDefaults> store,
                    std::shared_ptr<PacketResponderClient> client)
      : configuration(std::move(configuration)),
        delegate(std::move(delegate)),
        store(std::move(store)),
        client(std::move(client)) {}

  void performTimedProbeIfNeeded() override {
    std::lock_guard lock(mutex_);
    ++timedProbes_;
  }
  void performEventBasedProbeIfNeeded(ProbeEvent event, const std::string& correlationId,
                                      std::optional<double> pingPacketLoss,
                                      Progress /*progress*/) override {
    std::lock_guard lock(mutex_);
    eventProbes_.push_back({event, correlationId, pingPacketLoss});
  }

  int timedProbes() const {
    std::lock_guard lock(mutex_);
    return timedProbes_;
  }
  std::vector<EventProbe> eventProbes() const {
    std::lock_guard lock(mutex_);
    return eventProbes_;
  }

  const ProbeConfiguration configuration;
  const std::weak_ptr<ProbeExecutorDelegate> delegate;
  const std::shared_ptr<UserDefaults> store;
  const std::shared_ptr<PacketResponderClient> client;

 private:
  // Guards both tallies, because probe calls and the readers may come from different threads;
  // mutable so the const readers can lock it.
  mutable std::mutex mutex_;
  int timedProbes_ = 0;
  std::vector<EventProbe> eventProbes_;
};

}  // namespace platform::packetresponder::testing
