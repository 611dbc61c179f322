#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Error.h"

namespace quillet {

// The daemon's operations as typed calls. Commands complete with an error or none;
// queries complete with their values and then an error or none (on failure the
// values are empty: false or nothing). A command's completion may be empty; a
// query's must be given.
//
// Completions run on the service socket's queue, except the failures that happen
// before a request reaches a live socket, which run on the caller's thread.
// Byte arguments and results are carried in std::string.
class ServiceProxyProtocol {
 public:
  using CommandCompletion = std::function<void(const platform::OptionalError& error)>;
  using BetaChannelCompletion =
      std::function<void(bool betaChannel, const platform::OptionalError& error)>;
  using KillSwitchCompletion =
      std::function<void(bool enabled, bool active, bool allowAccessToLocalNetworks,
                         const platform::OptionalError& error)>;
  using ProfileCompletion = std::function<void(const std::optional<std::string>& vpnName,
                                               const std::optional<std::string>& remoteAddress,
                                               const platform::OptionalError& error)>;
  using VpnNameCompletion = std::function<void(const std::optional<std::string>& vpnName,
                                               const platform::OptionalError& error)>;
  using KoAccountCompletion = std::function<void(const std::optional<std::string>& tickets,
                                                 const std::optional<std::string>& account,
                                                 const platform::OptionalError& error)>;
  using LogCompletion = std::function<void(const std::optional<std::string>& log,
                                           const platform::OptionalError& error)>;

  virtual ~ServiceProxyProtocol() = default;

  virtual void betaChannelWithCompletionHandler(BetaChannelCompletion completion) = 0;
  virtual void setBetaChannel(bool betaChannel, CommandCompletion completion) = 0;
  virtual void killSwitchWithCompletionHandler(KillSwitchCompletion completion) = 0;
  virtual void setKillSwitch(bool enabled, bool active, bool allowAccessToLocalNetworks,
                             CommandCompletion completion) = 0;
  virtual void setKillSwitchActive(bool active, CommandCompletion completion) = 0;
  virtual void updateKillSwitchAnchorWithCompletionHandler(CommandCompletion completion) = 0;
  virtual void updateKillSwitchRemoteServicesWithCompletionHandler(
      CommandCompletion completion) = 0;
  virtual void removeCredentialsWithVpnName(const std::string& vpnName,
                                            CommandCompletion completion) = 0;
  virtual void replaceSecret(CommandCompletion completion) = 0;
  virtual void setCredentialsWithVpnName(const std::string& vpnName, const std::string& pkcs12,
                                         const std::string& passphrase, const std::string& sha256,
                                         CommandCompletion completion) = 0;
  virtual void profileWithUserDefinedName(const std::string& userDefinedName,
                                          ProfileCompletion completion) = 0;
  virtual void insertProfileWithVpnName(const std::string& vpnName,
                                        const std::string& remoteAddress,
                                        const std::string& xAuthName,
                                        const std::string& xAuthPassword,
                                        const std::string& userDefinedName,
                                        CommandCompletion completion) = 0;
  // An empty `vpnName` sends none.
  virtual void removeProfileWithUserDefinedName(const std::string& userDefinedName,
                                                const std::string& vpnName, bool keepCredentials,
                                                CommandCompletion completion) = 0;
  virtual void vpnNameWithCompletionHandler(VpnNameCompletion completion) = 0;
  // An empty name is refused without a request and without an error.
  virtual void setVpnName(const std::string& vpnName, CommandCompletion completion) = 0;
  virtual void koAccountTicketsWithCompletionHandler(KoAccountCompletion completion) = 0;
  virtual void setKoAccountTickets(const std::string& tickets, const std::string& account,
                                   CommandCompletion completion) = 0;
  virtual void removeKoAccountTicketsWithCompletionHandler(CommandCompletion completion) = 0;
  // The system log tool's output for these arguments.
  virtual void log(const std::vector<std::string>& parameters, LogCompletion completion) = 0;
};

}  // namespace quillet
