#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/Result.h"
#include "quillet/channel/ServiceProxyProtocol.h"
#include "quillet/contracts/HLCManagerv4.h"
#include "quillet/contracts/NetworkConnection.h"
#include "quillet/contracts/VpnManager.h"
#include "quillet/core/Observable.h"

namespace quillet {

// The agent's VPN manager: provisions the system's IPsec service and drives it. A
// connect finds the installed profile's server through the daemon, takes VPN
// credentials from the user's keychain cache or the backend controller, proves a new
// identity to the daemon with the shared secret and has it installed, has the daemon
// install the profile for the server, waits for the system to report the new service
// and starts it. The service's states reach the delegate as VpnManagerStatus values.
//
// Any thread may call. Status reports come where the network connection assigns its
// status (the main queue); the 0.5 s settling delays run on the main queue; daemon and
// controller answers continue on their own threads. Every continuation holds the
// manager weakly.
class VpnManagerProfile final : public VpnManager,
                                public std::enable_shared_from_this<VpnManagerProfile> {
 public:
  // The time the system takes to settle a removed or added service before the next step.
  static constexpr std::chrono::milliseconds kSettleDelay{500};
  // The credentials cache: one item per VPN name in the user's keychain, this component
  // and "hlcv4Credentials_" followed by the VPN name.
  static constexpr const char* kCredentialsComponent = "Quillet";
  static constexpr const char* kCredentialsPrefix = "hlcv4Credentials_";
  static constexpr std::int32_t kAuthenticationMethod = 1;
  static constexpr std::int32_t kCertificateFormat = 1;

  struct Dependencies {
    std::shared_ptr<NetworkConnection> networkConnection;
    std::shared_ptr<ServiceProxyProtocol> service;
    std::shared_ptr<HLCManagerv4> hlcManager;
    std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main();
    std::shared_ptr<platform::Logger> logger = platform::Logger::global();
  };

  // Follows the network connection's status and searches for the service, so the first
  // report (1 when there is no service) arrives during creation.
  static std::shared_ptr<VpnManagerProfile> create(Dependencies dependencies);
  ~VpnManagerProfile() override;
  VpnManagerProfile(const VpnManagerProfile&) = delete;
  VpnManagerProfile& operator=(const VpnManagerProfile&) = delete;

  // The VpnManagerStatus value of a network service state; nothing outside -1 to 3.
  static std::optional<std::int64_t> statusOfServiceState(std::int32_t state);

  std::weak_ptr<VpnManagerDelegate> delegate() const override;
  void setDelegate(std::weak_ptr<VpnManagerDelegate> delegate) override;
  std::int64_t status() const override;

  using SecretCompletion = std::function<void(platform::Result<std::string> secret)>;
  // Reads the shared secret; when the keychain refuses this program and `retryAllowed`,
  // asks the daemon once to renew the item's access list and reads again.
  void serviceSecret(bool retryAllowed, SecretCompletion completion);

  void connectWithFqdn(const std::string& fqdn, Completion completion) override;
  void disconnect(Completion completion) override;
  void currentFqdn(AddressCompletion completion) override;
  void gatewayIpAddress(AddressCompletion completion) override;
  // Not offered: ends the process.
  void installProfile(const std::string& profile, Completion completion) override;
  void removeProfile(Completion completion) override;
  void removeProfile(bool keepCredentials, Completion completion);

 private:
  // What the credentials steps give: the XAuth password and whether the identity was
  // installed just now.
  struct Provisioned {
    std::string xAuthPassword;
    bool identityInstalled = false;
  };
  using ProvisionCompletion = std::function<void(platform::Result<Provisioned> result)>;
  using Action = std::function<void()>;

  explicit VpnManagerProfile(Dependencies dependencies);
  void statusChanged(std::int32_t newState, std::int32_t oldState);
  void provision(const std::string& fqdn, const std::optional<std::string>& currentServer,
                 const Completion& completion);
  void credentials(ProvisionCompletion completion);
  void useCredentials(std::shared_ptr<const HLCCredentials> credentials, bool cached,
                      const ProvisionCompletion& completion);
  void installIdentity(std::string pkcs12, std::string passphrase, std::string vpnName,
                       std::string xAuthPassword, ProvisionCompletion completion);
  void insertProfile(const std::string& vpnName, const std::string& remoteAddress,
                     const std::string& xAuthPassword, const Completion& completion);
  void start(const Completion& completion);
  // Runs `block` on the main queue after the settling delay, while the manager lives.
  void afterSettling(std::function<void(VpnManagerProfile&)> block);
  std::shared_ptr<const HLCCredentials> cachedCredentials(const std::string& vpnName) const;
  void cacheCredentials(const HLCCredentials& credentials, const std::string& vpnName) const;
  static bool identityPresent(const std::string& vpnName);
  static platform::Error messageError(const std::string& text);

  const std::shared_ptr<NetworkConnection> networkConnection_;
  const std::shared_ptr<ServiceProxyProtocol> service_;
  const std::shared_ptr<HLCManagerv4> hlcManager_;
  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
  const std::shared_ptr<platform::Logger> logger_;
  std::shared_ptr<Observable<std::int32_t>::Observation> observation_;

  // Guards what follows; never held while a delegate, an action or a completion runs.
  mutable std::mutex mutex_;
  std::weak_ptr<VpnManagerDelegate> delegate_;
  std::int64_t status_ = 0;
  // One-shot actions: a newer attempt replaces an older one, which then never completes.
  Action onProfileInstallation_;
  Action onProfileRemoval_;
};

}  // namespace quillet
