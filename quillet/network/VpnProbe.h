#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/PacketResponder/PacketResponderClient.h"
#include "platform/frameworks/PacketResponder/ProbeExecutor.h"
#include "platform/frameworks/netutils/Pinger.h"
#include "platform/frameworks/netutils/ReachabilityManager.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/PropertyValue.h"
#include "platform/runtime/UserDefaults.h"
#include "quillet/contracts/CorrelationId.h"
#include "quillet/contracts/Herrik.h"
#include "quillet/contracts/PemmitClient.h"
#include "quillet/contracts/VpnProbe.h"

namespace quillet::network {

// Runs the remotely configured connectivity probe: configures the responder's executor
// from "PacketResponderProbe", offers it a timed probe when the network becomes reachable
// and an event probe after a failed connect, answers its questions and turns every probe
// it finishes into a telemetry event and a log line.
class VpnProbe final : public quillet::VpnProbe,
                       public platform::packetresponder::ProbeExecutorDelegate,
                       public std::enable_shared_from_this<VpnProbe> {
 public:
  using ExecutorFactory = std::function<std::shared_ptr<platform::packetresponder::ProbeExecutor>(
      platform::packetresponder::ProbeConfiguration configuration,
      std::weak_ptr<platform::packetresponder::ProbeExecutorDelegate> delegate,
      std::shared_ptr<platform::UserDefaults> store,
      std::shared_ptr<platform::packetresponder::PacketResponderClient> packetResponder)>;

  struct Services {
    std::shared_ptr<platform::packetresponder::PacketResponderClient> packetResponder;
    std::shared_ptr<PemmitClient> pemmitClient;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<CorrelationId> correlationId;
    std::shared_ptr<Herrik> herrik;
    std::string pingHostName;
    std::shared_ptr<platform::Logger> logger;
    // The main bundle's "CFBundleShortVersionString"; nothing skips the version gate.
    std::optional<std::string> bundleShortVersion;
    platform::netutils::PingerFactory makePinger;
    // The responder's own executor when empty.
    ExecutorFactory makeExecutor;
    // Where the remote configuration announces updates; the default centre when null.
    platform::NotificationCenter* notificationCenter = nullptr;
  };

  static constexpr double kMinimalProbeInterval = 60.0;
  static constexpr unsigned kPings = 10;
  static constexpr double kPingTimeout = 2.0;

  // Reads the configuration once and starts following its updates.
  static std::shared_ptr<VpnProbe> create(Services services);

  void connectionFailedWithCorrelationId(const std::string& correlationId) override;
  void herrikPropertiesChanged();
  void updateProbeExecutor(const platform::PropertyValue::Dictionary& configuration);

  void generateCorrelationId(std::function<void(const std::string& id)> completion) override;
  void measurePacketLoss(std::function<void(double loss)> completion) override;
  void reportResults(const std::vector<platform::packetresponder::Probe>& results) override;

  // Whoever watches the network feeds its status here.
  platform::netutils::ReachabilityManager& reachabilityManager() { return reachabilityManager_; }
  std::shared_ptr<platform::packetresponder::ProbeExecutor> probeExecutor() const;
  const std::shared_ptr<platform::packetresponder::PacketResponderClient>& packetResponder() const {
    return services_.packetResponder;
  }

  // A stage's text form made fit for one log line.
  static std::string stageText(std::string textForm, const std::string& responderHost);

 private:
  class ReachDelegate;

  explicit VpnProbe(Services services);
  void setExecutor(std::shared_ptr<platform::packetresponder::ProbeExecutor> executor);
  void ping(std::function<void(double loss)> completion) const;
  std::string logLine(const platform::packetresponder::Probe& probe) const;

  const Services services_;
  platform::netutils::ReachabilityManager reachabilityManager_;
  std::shared_ptr<ReachDelegate> reachabilityDelegate_;
  platform::NotificationCenter::Registration herrikObservation_;

  // Replaced by the configuration path, read by the reachability and ping paths.
  mutable std::mutex mutex_;
  std::shared_ptr<platform::packetresponder::ProbeExecutor> probeExecutor_;
};

}  // namespace quillet::network
