#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/frameworks/PacketResponder/PacketResponderClient.h"
#include "platform/frameworks/PacketResponder/ProbeExecutor.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/UserDefaults.h"

namespace platform::packetresponder {

// Runs a probe through the responder client when one is due: a timed probe once its
// interval has passed since the last timed one, an event probe when its event is
// configured; never two within the minimal interval, never two at once. The dates of the
// last probes are kept in the store, so the rule holds across restarts.
class ResponderProbeExecutor final : public ProbeExecutor,
                                     public std::enable_shared_from_this<ResponderProbeExecutor> {
 public:
  static constexpr const char* kLastProbeKey = "PacketResponderLastProbeDate";
  static constexpr const char* kLastTimedProbeKey = "PacketResponderLastTimedProbeDate";

  // Probes run on `queue` (a queue of its own when none is given), on its clock.
  static std::shared_ptr<ResponderProbeExecutor> create(
      ProbeConfiguration configuration, std::weak_ptr<ProbeExecutorDelegate> delegate,
      std::shared_ptr<UserDefaults> store, std::shared_ptr<PacketResponderClient> client,
      std::shared_ptr<DispatchQueue> queue = nullptr);

  void performTimedProbeIfNeeded() override;
  void performEventBasedProbeIfNeeded(ProbeEvent event, const std::string& correlationId,
                                      std::optional<double> pingPacketLoss,
                                      Progress progress) override;

 private:
  ResponderProbeExecutor(ProbeConfiguration configuration,
                         std::weak_ptr<ProbeExecutorDelegate> delegate,
                         std::shared_ptr<UserDefaults> store,
                         std::shared_ptr<PacketResponderClient> client,
                         std::shared_ptr<DispatchQueue> queue);

  double now() const;
  bool secondsSince(const char* key, double seconds) const;
  void run(const std::string& context, const std::string& correlationId,
           std::optional<double> pingPacketLoss, const Progress& progress);

  const ProbeConfiguration configuration_;
  const std::weak_ptr<ProbeExecutorDelegate> delegate_;
  const std::shared_ptr<UserDefaults> store_;
  const std::shared_ptr<PacketResponderClient> client_;
  const std::shared_ptr<DispatchQueue> queue_;
  // Touched on queue_ only.
  bool running_ = false;
};

}  // namespace platform::packetresponder
