#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/frameworks/CoreWLAN/CWWiFiClient.h"
#include "platform/netconfig/DynamicStore.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/OperationQueue.h"
#include "platform/runtime/UserDefaults.h"
#include "quillet/contracts/WiFiTracker.h"

namespace quillet::network {

// Follows the Wi-Fi networks the machine joined and the interfaces that carry its
// primary services, through the dynamic store's news on the main queue.
//
// The observables and the two lists change only on the main queue (the store's news,
// and the updates its callers run there); the lists are also read from other queues,
// so they sit behind a lock. Status requests run on their own queue and scan there.
class WiFiTracker final : public quillet::WiFiTracker,
                          public std::enable_shared_from_this<WiFiTracker> {
 public:
  static constexpr const char* kStatusQueueName = "WiFiTrackerStatus";

  // Reads nothing yet: every value stays empty until the first news or update.
  static std::shared_ptr<WiFiTracker> create(
      std::shared_ptr<platform::UserDefaults> defaults, std::shared_ptr<platform::Logger> logger,
      std::shared_ptr<platform::corewlan::CWWiFiClient> wifiClient =
          platform::corewlan::CWWiFiClient::sharedWiFiClient(),
      std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main());
  // Stops the store's news first, waiting for one that is being handled elsewhere.
  ~WiFiTracker() override;
  WiFiTracker(const WiFiTracker&) = delete;
  WiFiTracker& operator=(const WiFiTracker&) = delete;

  Observable<std::set<std::string>>& networkDisplayNames() override { return networkDisplayNames_; }
  Observable<std::set<NetworkInterface>>& primaryInterfaces() override {
    return primaryInterfaces_;
  }
  Observable<std::set<std::string>>& ssids() override { return ssids_; }
  std::vector<std::string> secureSSIDs() const override;
  std::vector<std::string> unsecureSSIDs() const override;

  void updateSSIDs() override;
  void updatePrimaryInterfaces() override;
  void wifiStatus(StatusCompletion completion) override;

  // The primary IPv4 interface and, when it is another one, the primary IPv6 interface.
  std::set<NetworkInterface> readPrimaryInterfaces() const;
  // The SSIDs with the display names of primary Ethernet interfaces; assigned on every
  // call.
  void updateNetworkDisplayNames();

 private:
  WiFiTracker(std::shared_ptr<platform::UserDefaults> defaults,
              std::shared_ptr<platform::Logger> logger,
              std::shared_ptr<platform::corewlan::CWWiFiClient> wifiClient);
  void attachStore(std::shared_ptr<platform::DispatchQueue> mainQueue);
  // The store's news: the primary interfaces first, then the Wi-Fi networks.
  void storeDidChange(const std::vector<std::string>& changedKeys);
  platform::PropertyValue::Array statusEntries() const;

  Observable<std::set<std::string>> networkDisplayNames_{std::set<std::string>{}};
  Observable<std::set<NetworkInterface>> primaryInterfaces_{std::set<NetworkInterface>{}};
  Observable<std::set<std::string>> ssids_{std::set<std::string>{}};
  mutable std::mutex listsMutex_;
  std::vector<std::string> secureSSIDs_;
  std::vector<std::string> unsecureSSIDs_;
  const std::shared_ptr<platform::Logger> logger_;
  // Null when the store could not be made.
  std::unique_ptr<platform::netconfig::DynamicStore> dynamicStore_;
  // Kept for the life of the tracker; it reads and writes no setting.
  const std::shared_ptr<platform::UserDefaults> defaults_;
  const std::shared_ptr<platform::corewlan::CWWiFiClient> wifiClient_;
  const std::shared_ptr<platform::OperationQueue> wifiStatusQueue_;
};

}  // namespace quillet::network
