#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/frameworks/IPInfo/IPInfoClient.h"
#include "platform/frameworks/SessionDirector/SessionDirectorClient.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Logger.h"
#include "quillet/contracts/VpnConnectionIpInfo.h"
#include "quillet/contracts/WiFiTracker.h"

namespace quillet::network {

// The connection's public and real address information and the VPN session's details,
// fetched from the address-information service and the session director whenever the
// VPN connects or disconnects, and when a request finds the stored answer made on other
// networks.
//
// Requests run one at a time on the queue "VpnConnectionIpInfo". A fetch cycle holds
// that queue (suspended) until it stores its results or its 6 s watchdog on the main
// queue lets the waiting requests go. Every cycle has a number; results of a cycle that
// a newer one followed are dropped and never release the newer cycle's hold. The
// services answer on their own threads and the retries wait on the main queue, so the
// cycle state is guarded by `cycleMutex_`.
class VpnConnectionIpInfo final : public quillet::VpnConnectionIpInfo,
                                  public std::enable_shared_from_this<VpnConnectionIpInfo> {
 public:
  static constexpr const char* kQueueName = "VpnConnectionIpInfo";
  // Cycle numbers run from 1 to this, then start at 1 again.
  static constexpr std::uint32_t kMaxCycleNumber = 999;
  static constexpr platform::Clock::Duration kWatchdogDelay = std::chrono::seconds(6);
  static constexpr platform::Clock::Duration kRetryDelay = std::chrono::seconds(1);
  // Asking for the real address's info waits this long after the director answered.
  static constexpr platform::Clock::Duration kIpInfoDelay = std::chrono::seconds(1);
  static constexpr int kDirectorRetries = 5;
  static constexpr int kMyIpRetries = 1;

  // `operationQueue` serves the requests (a queue of its own when null); `mainQueue`
  // runs the retries and the watchdog on its clock.
  static std::shared_ptr<VpnConnectionIpInfo> create(
      std::shared_ptr<platform::ipinfo::IPInfoClient> ipInfo,
      std::shared_ptr<platform::sessiondirector::SessionDirectorClient> sessionDirector,
      std::shared_ptr<WiFiTracker> wifiTracker,
      std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main(),
      std::shared_ptr<platform::DispatchQueue> operationQueue = nullptr);
  VpnConnectionIpInfo(const VpnConnectionIpInfo&) = delete;
  VpnConnectionIpInfo& operator=(const VpnConnectionIpInfo&) = delete;

  Observable<std::optional<IPAddressInfo>>& publicAddressInfo() override {
    return publicAddressInfo_;
  }
  Observable<std::optional<IPAddressInfo>>& realAddressInfo() override { return realAddressInfo_; }
  Observable<std::optional<SessionDetails>>& sessionDetails() override { return sessionDetails_; }

  void refresh(DictionaryCompletion completion) override;
  void onConnect(ConnectCompletion completion) override;
  void onDisconnect() override;
  void dictionary(DictionaryCompletion completion) override;

  std::optional<std::string> publicIpAddress() const override;
  std::optional<std::string> realIpAddress() const override;
  std::optional<std::string> sessionId() const override;
  std::optional<double> latitude() const override;
  std::optional<double> longitude() const override;
  std::optional<std::string> country() const override;
  std::optional<std::string> city() const override;
  std::shared_ptr<const HLCLocation> locationWithLocationList(
      const HLCLocationList& list) const override;

  // {"ip", "country": {"id", "name"}, "city": {"name"}, "lat", "long"}, each inner entry
  // only when known.
  static platform::PropertyValue::Dictionary addressEntry(const IPAddressInfo& info);

 private:
  using Info = std::optional<IPAddressInfo>;
  // What a cycle fetched (the public, then the real information) and, when it was still
  // the newest cycle, the values it left stored.
  struct CycleResult {
    Info first{};
    Info second{};
    Info storedPublic{};
    Info storedReal{};
  };
  using CycleCompletion = std::function<void(const CycleResult& result)>;
  // The two results of a cycle's last step.
  using Results = std::function<void(const Info& first, const Info& second)>;

  VpnConnectionIpInfo(
      std::shared_ptr<platform::ipinfo::IPInfoClient> ipInfo,
      std::shared_ptr<platform::sessiondirector::SessionDirectorClient> sessionDirector,
      std::shared_ptr<WiFiTracker> wifiTracker, std::shared_ptr<platform::DispatchQueue> mainQueue,
      std::shared_ptr<platform::DispatchQueue> operationQueue);

  // On the operation queue.
  void makeIpInfoDictionary(const DictionaryCompletion& completion);
  void getSessionDetailsAndIpInfos(CycleCompletion completion);

  // The steps of one cycle; each continuation holds this object weakly and, when it is
  // gone, ends the cycle with no results.
  void askDirector(std::uint32_t cycle, int retriesLeft, CycleCompletion completion);
  void directorAnswered(std::uint32_t cycle, int retriesLeft,
                        platform::Result<platform::sessiondirector::SessionDetails> answer,
                        CycleCompletion completion);
  void getIpInfo(int retries, Results done);
  void getIpInfo(const std::string& realIpAddress, Results done);
  // Ends the cycle by storing both results, or the public one only.
  Results finisher(std::uint32_t cycle, bool both, CycleCompletion completion);
  void store(std::uint32_t cycle, const Info& first, const Info& second, bool both,
             const CycleCompletion& completion);
  void watchdogFired(std::uint32_t cycle);

  static platform::PropertyValue::Dictionary addressDictionary(const IPAddressInfo& publicInfo,
                                                               const IPAddressInfo& realInfo);
  static bool matchingLocation(const HLCLocation& location, const Info& publicInfo);

  const std::shared_ptr<platform::ipinfo::IPInfoClient> ipInfo_;
  const std::shared_ptr<platform::sessiondirector::SessionDirectorClient> sessionDirector_;
  const std::shared_ptr<WiFiTracker> wifiTracker_;
  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
  const std::shared_ptr<platform::DispatchQueue> operationQueue_;

  // Guards the cycle state below, and is held while a cycle stores its results, so a
  // newer cycle cannot start half-way through.
  mutable std::mutex cycleMutex_;
  std::uint32_t operationQueueCounter_ = 0;
  // The cycle whose hold keeps the operation queue suspended; none when it runs.
  std::optional<std::uint32_t> suspendedBy_;
  bool connected_ = false;
  std::set<std::string> networkDisplayNamesAtAddressDiscovery_;

  Observable<Info> publicAddressInfo_{Info{}};
  Observable<Info> realAddressInfo_{Info{}};
  Observable<std::optional<SessionDetails>> sessionDetails_{std::optional<SessionDetails>{}};
};

}  // namespace quillet::network
