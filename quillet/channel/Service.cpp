/*
 * Implements the agent's daemon client as a thin front over a ServiceProxy. Every request method
 * moves its arguments and completion straight to the proxy, which builds the message, sends it and
 * turns the reply into the completion's values. The proxy receives the Service as a weak
 * notification handler, so the Service owns the proxy without a reference cycle; the two
 * notification hooks do nothing. One process-wide instance is made lazily by sharedInstance(),
 * while create() builds independent ones.
 */
#include "quillet/channel/Service.h"

#include <utility>

namespace quillet {

// The function-local static is initialised once even when several threads make the first call.
// That first call builds the proxy, which pings the daemon at once.
std::shared_ptr<Service> Service::sharedInstance() {
  // Never destroyed: requests may still be answered on the socket's queue while the
  // process's static objects are torn down.
  static const auto* const instance = new std::shared_ptr<Service>(create());
  // Returns a copy of the shared pointer, so callers share ownership with the holder that is never
  // freed.
  return *instance;
}

std::shared_ptr<Service> Service::create(std::shared_ptr<platform::Clock> clock) {
  // Plain new is used because the constructor is private.
  std::shared_ptr<Service> service(new Service());
  // The proxy is set after construction because it needs a pointer to the finished Service. The
  // shared_ptr converts to the weak handler the proxy keeps.
  service->proxy_ = ServiceProxy::create(service, std::move(clock));
  return service;
}

void Service::betaChannelWithCompletionHandler(BetaChannelCompletion completion) {
  proxy_->betaChannelWithCompletionHandler(std::move(completion));
}

void Service::setBetaChannel(bool betaChannel, CommandCompletion completion) {
  proxy_->setBetaChannel(betaChannel, std::move(completion));
}

// Like the other queries, an empty completion makes the proxy return without sending anything.
void Service::killSwitchWithCompletionHandler(KillSwitchCompletion completion) {
  proxy_->killSwitchWithCompletionHandler(std::move(completion));
}

// All three flags go into one message. The active value is passed as given, with no combining at
// this level.
void Service::setKillSwitch(bool enabled, bool active, bool allowAccessToLocalNetworks,
                            CommandCompletion completion) {
  proxy_->setKillSwitch(enabled, active, allowAccessToLocalNetworks, std::move(completion));
}

// Uses the same message as setKillSwitch, with only the active field filled in.
void Service::setKillSwitchActive(bool active, CommandCompletion completion) {
  proxy_->setKillSwitchActive(active, std::move(completion));
}

void Service::updateKillSwitchAnchorWithCompletionHandler(CommandCompletion completion) {
  proxy_->updateKillSwitchAnchorWithCompletionHandler(std::move(completion));
}

void Service::updateKillSwitchRemoteServicesWithCompletionHandler(CommandCompletion completion) {
  proxy_->updateKillSwitchRemoteServicesWithCompletionHandler(std::move(completion));
}

void Service::removeCredentialsWithVpnName(const std::string& vpnName,
                                           CommandCompletion completion) {
  proxy_->removeCredentialsWithVpnName(vpnName, std::move(completion));
}

void Service::replaceSecret(CommandCompletion completion) {
  proxy_->replaceSecret(std::move(completion));
}

// The four strings go into the request as given; neither this method nor the proxy checks them.
void Service::setCredentialsWithVpnName(const std::string& vpnName, const std::string& pkcs12,
                                        const std::string& passphrase, const std::string& sha256,
                                        CommandCompletion completion) {
  proxy_->setCredentialsWithVpnName(vpnName, pkcs12, passphrase, sha256, std::move(completion));
}

void Service::profileWithUserDefinedName(const std::string& userDefinedName,
                                         ProfileCompletion completion) {
  proxy_->profileWithUserDefinedName(userDefinedName, std::move(completion));
}

void Service::insertProfileWithVpnName(const std::string& vpnName, const std::string& remoteAddress,
                                       const std::string& xAuthName,
                                       const std::string& xAuthPassword,
                                       const std::string& userDefinedName,
                                       CommandCompletion completion) {
  proxy_->insertProfileWithVpnName(vpnName, remoteAddress, xAuthName, xAuthPassword,
                                   userDefinedName, std::move(completion));
}

void Service::removeProfileWithUserDefinedName(const std::string& userDefinedName,
                                               const std::string& vpnName, bool keepCredentials,
                                               CommandCompletion completion) {
  proxy_->removeProfileWithUserDefinedName(userDefinedName, vpnName, keepCredentials,
                                           std::move(completion));
}

void Service::vpnNameWithCompletionHandler(VpnNameCompletion completion) {
  proxy_->vpnNameWithCompletionHandler(std::move(completion));
}

// An empty name is not sent: the proxy logs it and still reports success.
void Service::setVpnName(const std::string& vpnName, CommandCompletion completion) {
  proxy_->setVpnName(vpnName, std::move(completion));
}

void Service::koAccountTicketsWithCompletionHandler(KoAccountCompletion completion) {
  proxy_->koAccountTicketsWithCompletionHandler(std::move(completion));
}

void Service::setKoAccountTickets(const std::string& tickets, const std::string& account,
                                  CommandCompletion completion) {
  proxy_->setKoAccountTickets(tickets, account, std::move(completion));
}

void Service::removeKoAccountTicketsWithCompletionHandler(CommandCompletion completion) {
  proxy_->removeKoAccountTicketsWithCompletionHandler(std::move(completion));
}

void Service::log(const std::vector<std::string>& parameters, LogCompletion completion) {
  proxy_->log(parameters, std::move(completion));
}

// The daemon of this product sends no content notifications.
void Service::georestrictedContentTrigger(const std::optional<std::string>&) {}

void Service::sensitiveContentTrigger(const std::optional<std::string>&) {}

}  // namespace quillet
