#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/frameworks/Pemmit/PemmitTracker.h"
#include "platform/frameworks/netutils/Pinger.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/OperationQueue.h"
#include "platform/runtime/Timer.h"
#include "platform/runtime/UserDefaults.h"
#include "quillet/contracts/PemmitClient.h"

namespace google::protobuf {
class MessageLite;
}

namespace quillet::telemetry {

// The agent's telemetry client: gives the tracker the installation, product and identity
// records, follows the remote configuration's "Pemmit" section (switches, flush period,
// cache limits), flushes on a timer, and sends every event of the agent through its three
// senders. Connection events run one at a time on "pemmitPingQueue" with their pings.
class PemmitClient final : public quillet::PemmitClient,
                           public std::enable_shared_from_this<PemmitClient> {
 public:
  using TrackerFactory = std::function<std::shared_ptr<platform::pemmit::PemmitTracker>(
      int environment, const std::string& cachePath,
      platform::pemmit::PemmitInstallation installation, platform::pemmit::PemmitProduct product)>;
  using Sleeper = std::function<void(platform::Clock::Duration)>;

  // What the bundle, the host and the application delegate tell at construction.
  struct Settings {
    // "PemmitInterval"; 300 s when absent.
    std::optional<double> pemmitInterval;
    // "PingHostName"; no maker-side ping without one.
    std::optional<std::string> pingHostName;
    // "PemmitUseTestServers".
    bool useTestServers = false;
    std::string shortVersion;
    std::string bundleVersion;
    std::string computerModel;
    std::string userName;
    std::string fullUserName;
    // The shared web locale's "reglid".
    std::string lang;
    // The application delegate's, which it does not know yet while the client is made.
    std::optional<std::string> ppiId;
    std::int64_t installationType = 0;
    // ".../VyrTulnet/config/installtime" and ".../config/pemmit.cache".
    std::string installTimeFile;
    std::string cachePath;
  };

  struct Services {
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<platform::DispatchQueue> mainQueue;
    // The default centre when null.
    platform::NotificationCenter* notificationCenter = nullptr;
    platform::netutils::PingerFactory makePinger;
    // The cached tracker when empty.
    TrackerFactory makeTracker;
    // Blocks the ping queue; the thread's sleep when empty.
    Sleeper sleep;
  };

  static constexpr const char* kInstallTimeKey = "installTime";
  static constexpr double kDefaultInterval = 300;
  static constexpr double kMinimumPeriod = 60;
  // The longest flush period a timer can run, about 73 years: its deadlines are counted in
  // the clock's nanoseconds, and each firing adds the interval to the last deadline, so a
  // quarter of their range leaves room for the clock's time and the re-arming.
  static constexpr double kMaximumPeriod =
      std::chrono::duration<double>(platform::Clock::Duration::max()).count() / 4;
  static constexpr std::int32_t kProductCode = 80;

  static std::shared_ptr<PemmitClient> create(Settings settings, Services services,
                                              const std::string& guid,
                                              const std::string& hardwareId);
  ~PemmitClient() override;

  // Connection events.
  void connectSuccessEvent(std::int32_t source, std::int32_t duration, std::int32_t vpnTechnology,
                           std::uint32_t reachabilityFlags, std::string correlationId,
                           Text gatewayAddress, Text gatewayIpAddress) override;
  void connectFailEvent(std::int32_t source, std::int32_t duration, std::int32_t vpnTechnology,
                        std::uint32_t reachabilityFlags, std::string correlationId,
                        Text serverAddress, Text serverIpAddress, std::int32_t connectReason,
                        std::int64_t errorCode, std::int64_t errorSubCode,
                        std::int32_t errorSeverity, Text errorDescription, Text errorLog) override;
  void disconnectEvent(std::int32_t source, std::int32_t duration, std::int32_t vpnTechnology,
                       std::uint32_t reachabilityFlags, std::string correlationId,
                       Text serverAddress, Text serverIpAddress, std::int32_t disconnectReason,
                       std::int64_t errorCode, std::int64_t errorSubCode,
                       std::int32_t errorSeverity, Text errorDescription, Text errorLog) override;
  void configSuccessEvent(std::int32_t source, std::int32_t duration, std::int32_t vpnTechnology,
                          std::uint32_t reachabilityFlags, std::string correlationId,
                          Text controllerAddress) override;
  void configFailEvent(std::int32_t source, std::int32_t duration, std::int32_t vpnTechnology,
                       std::uint32_t reachabilityFlags, std::string correlationId,
                       Text controllerAddress, std::int32_t connectReason, std::int64_t errorCode,
                       std::int64_t errorSubCode, std::int32_t errorSeverity, Text errorDescription,
                       Text errorLog) override;

  void setRealIPAddress(Text address) override;
  void flush(std::function<void()> completion) override;
  void startNewActivitySession() override;
  std::string activitySessionId() const override;
  void setBetaUpdateChannel(bool beta) override;
  bool betaUpdateChannel() const override;

  void trackClickActivityAction(Text action, Text category, Text label, Text view) override;
  void trackViewActivity(Text view) override;
  void trackYpmActivityAction(Text action, Text category, Text label, Text view,
                              OptionalDate requestTime, OptionalDate responseTime,
                              OptionalDate renderTime) override;
  void trackActivityWithType(std::string type, Text action, Text category, Text label, Text view,
                             OptionalDate requestTime, OptionalDate responseTime,
                             OptionalDate renderTime) override;
  void usersFeedback(const platform::PropertyValue::Dictionary& feedback) override;
  void trackEvent(std::string eventId, std::optional<platform::PropertyValue::Data> blob,
                  Text debugDescription) override;
  void offlineUnsecuredToasterEvent() override;
  void heartBeatEvent() override;
  void installEvent() override;
  void updateEvent() override;
  void herrikPropertiesUpdatedEvent() override;
  void networkDiagnosticsWithTrigger(
      std::int32_t trigger, std::int32_t encoding, std::string version, Text bitmask,
      const std::vector<platform::PropertyValue::Dictionary>& testOutputs) override;

  // Serializes `message` and sends it as the event's blob; an empty or unserializable
  // message is logged and dropped.
  void trackEventMessage(const std::string& eventId, const google::protobuf::MessageLite& message);
  // Re-reads the remote configuration's "Pemmit" entry.
  void herrikPropertiesChanged();
  // Nothing is sent from construction until this is called: once the stored remote
  // configuration has been applied, or is known to be absent. From then on "sendEnabled"
  // alone decides.
  void releaseSending();
  bool sendingHeld() const { return sendingHeld_; }

  bool sendEnabled() const { return sendEnabled_; }
  bool standardTrackingEnabled() const { return standardTrackingEnabled_; }
  bool activityTrackingEnabled() const { return activityTrackingEnabled_; }
  double flushInterval() const;
  const std::shared_ptr<platform::pemmit::PemmitTracker>& tracker() const { return tracker_; }
  platform::OperationQueue& pingOperationQueue() { return *pingOperationQueue_; }

  // A random UUID in upper-case canonical text.
  static std::string makeUUID();
  // The bytes a server address text stands for; nothing with fewer than four parts.
  static std::optional<std::string> serverIpAddressBytes(const std::string& text);
  // The installation time from the file's text: seconds since 1970 read as a decimal.
  static platform::Clock::WallTime installTimeFromText(const std::string& text);

 private:
  struct ConnectionEvent;

  PemmitClient(Settings settings, Services services);
  void start(const std::string& guid);
  platform::Clock::WallTime installationTime();
  void scheduleFlushTimer(double interval);
  static ConnectionEvent connectionEvent(std::string eventId, bool waitFirst, std::int32_t source,
                                         std::int32_t duration, std::int32_t vpnTechnology,
                                         std::uint32_t reachabilityFlags, std::string correlationId,
                                         Text serverAddress, Text serverIpAddress);
  void queueConnectionEvent(ConnectionEvent event);
  void runConnectionEvent(const ConnectionEvent& event);
  void refreshTrackerContext();
  // Tells the tracker whether it may send: never while held, else as "sendEnabled" says.
  void applySendingSwitch();
  void sendActivity(const std::string& type, const platform::pemmit::PemmitActivity& activity);
  platform::NotificationCenter& center() const;

  const Settings settings_;
  const Services services_;
  std::shared_ptr<platform::pemmit::PemmitTracker> tracker_;
  std::shared_ptr<platform::OperationQueue> pingOperationQueue_;
  platform::NotificationCenter::Registration observation_;

  std::atomic<bool> sendEnabled_{true};
  std::atomic<bool> sendingHeld_{true};
  std::atomic<bool> standardTrackingEnabled_{false};
  std::atomic<bool> activityTrackingEnabled_{false};
  std::atomic<bool> betaUpdateChannel_{false};

  mutable std::mutex mutex_;
  std::string activitySessionId_;
  std::shared_ptr<platform::Timer> timer_;
  double timerInterval_ = 0;
};

}  // namespace quillet::telemetry
