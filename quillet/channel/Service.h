/*
 * Declares the daemon client the rest of the agent talks to: one object that forwards each request
 * to the ServiceProxy it owns and acts as that proxy's notification handler. Instances come only
 * from sharedInstance() or create(), both returning shared pointers, because the proxy refers back
 * to the Service through a weak reference taken at creation.
 */
#pragma once

#include <memory>

#include "platform/runtime/Clock.h"
#include "quillet/channel/ServiceProxy.h"
#include "quillet/channel/ServiceProxyNotificationProtocol.h"
#include "quillet/channel/ServiceProxyProtocol.h"

namespace quillet {

// The agent's one client of the daemon: forwards every request to the proxy it owns
// and receives the daemon's notifications, which this product does not act on.
class Service final : public ServiceProxyProtocol,
                      public ServiceProxyNotificationProtocol,
                      public std::enable_shared_from_this<Service> {
 public:
  // The process's instance, made (and the daemon pinged) on the first call; it lives
  // until the process exits.
  static std::shared_ptr<Service> sharedInstance();
  // A separate instance on `clock`, for tests and tools.
  static std::shared_ptr<Service> create(
      std::shared_ptr<platform::Clock> clock = platform::Clock::system());
  // Copies are deleted because the proxy's weak back-reference names one particular Service.
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Exposes the owned proxy itself, for calls Service does not forward. In the shown code it is
  // assigned only inside create(), before the pointer is returned.
  const std::shared_ptr<ServiceProxy>& proxy() const { return proxy_; }

  void betaChannelWithCompletionHandler(BetaChannelCompletion completion) override;
  void setBetaChannel(bool betaChannel, CommandCompletion completion) override;
  void killSwitchWithCompletionHandler(KillSwitchCompletion completion) override;
  void setKillSwitch(bool enabled, bool active, bool allowAccessToLocalNetworks,
                     CommandCompletion completion) override;
  void setKillSwitchActive(bool active, CommandCompletion completion) override;
  void updateKillSwitchAnchorWithCompletionHandler(CommandCompletion completion) override;
  void updateKillSwitchRemoteServicesWithCompletionHandler(CommandCompletion completion) override;
  void removeCredentialsWithVpnName(const std::string& vpnName,
                                    CommandCompletion completion) override;
  void replaceSecret(CommandCompletion completion) override;
  void setCredentialsWithVpnName(const std::string& vpnName, const std::string& pkcs12,
                                 const std::string& passphrase, const std::string& sha256,
                                 CommandCompletion completion) override;
  void profileWithUserDefinedName(const std::string& userDefinedName,
                                  ProfileCompletion completion) override;
  void insertProfileWithVpnName(const std::string& vpnName, const std::string& remoteAddress,
                                const std::string& xAuthName, const std::string& xAuthPassword,
                                const std::string& userDefinedName,
                                CommandCompletion completion) override;
  void removeProfileWithUserDefinedName(const std::string& userDefinedName,
                                        const std::string& vpnName, bool keepCredentials,
                                        CommandCompletion completion) override;
  void vpnNameWithCompletionHandler(VpnNameCompletion completion) override;
  void setVpnName(const std::string& vpnName, CommandCompletion completion) override;
  void koAccountTicketsWithCompletionHandler(KoAccountCompletion completion) override;
  void setKoAccountTickets(const std::string& tickets, const std::string& account,
                           CommandCompletion completion) override;
  void removeKoAccountTicketsWithCompletionHandler(CommandCompletion completion) override;
  // Sends the parameters in order and hands back the daemon's log text.
  void log(const std::vector<std::string>& parameters, LogCompletion completion) override;

  // The proxy calls both hooks for the daemon's content notifications; here they ignore the URL
  // parameters.
  void georestrictedContentTrigger(const std::optional<std::string>& urlParameters) override;
  void sensitiveContentTrigger(const std::optional<std::string>& urlParameters) override;

 private:
  // Private, so every instance is owned by a shared_ptr and has its proxy_ set by create().
  Service() = default;

  // Owned here, while the proxy points back only weakly. Releasing the last Service reference
  // therefore releases this proxy, and its destructor stops the connection once nobody else holds
  // it.
  std::shared_ptr<ServiceProxy> proxy_;
};

}  // namespace quillet
