#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/Clock.h"
#include "quillet/channel/ServiceProxyNotificationProtocol.h"
#include "quillet/channel/ServiceProxyProtocol.h"
#include "quillet/channel/ServiceSocket.h"

namespace quillet {

// The daemon's operations as typed calls, over a connection it owns: the proxy makes
// a ServiceSocket on demand, and after every loss it connects again 5 s later (on its
// clock), for as long as it lives. Every failure reaches the caller as an error of the
// agent's domain with code 9013 (9014 for a profile reply without its data) whose
// description is the daemon's error text or the socket's closing reason.
//
// Requests may come from any thread.
class ServiceProxy final : public ServiceProxyProtocol,
                           public std::enable_shared_from_this<ServiceProxy> {
 public:
  static constexpr platform::Clock::Duration kReconnectDelay = std::chrono::seconds(5);
  static constexpr std::int32_t kReconnectTries = 10;

  // Makes the proxy and pings the daemon, which opens the connection.
  static std::shared_ptr<ServiceProxy> create(
      std::weak_ptr<ServiceProxyNotificationProtocol> notificationHandler,
      std::shared_ptr<platform::Clock> clock = platform::Clock::system());
  // Stops the connection and any pending reconnection.
  ~ServiceProxy() override;
  ServiceProxy(const ServiceProxy&) = delete;
  ServiceProxy& operator=(const ServiceProxy&) = delete;

  // True between the socket's establishment and its end.
  bool connected() const { return connected_; }
  // The current socket, made and started when there is none; nothing when none can
  // be made.
  std::shared_ptr<ServiceSocket> socket();
  // Makes sure a socket exists (the reconnect timer's call).
  void connect();
  // While connected: drops the socket, waiting for its worker, and stops reconnecting
  // until the next request.
  void disconnect();

  void ping(CommandCompletion completion);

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
  void log(const std::vector<std::string>& parameters, LogCompletion completion) override;

 private:
  using TaskPointer = ServiceSocket::TaskPointer;
  using ReplyReader = std::function<void(const HlmMsg& reply)>;
  using FailureHandler = std::function<void(const platform::Error& error)>;

  ServiceProxy(std::weak_ptr<ServiceProxyNotificationProtocol> notificationHandler,
               std::shared_ptr<platform::Clock> clock);

  // Sends `task`. A reply without error goes to `reader`; a failure that the socket
  // reports is logged after `failureLog` (when not empty) and goes to `fail`, as does
  // the lack of a socket.
  void submit(const TaskPointer& task, const char* failureLog, ReplyReader reader,
              FailureHandler fail);
  // A request whose reply carries nothing but success.
  void command(const TaskPointer& task, const char* failureLog, CommandCompletion completion);

  // The current socket, or a new one when there is none, whose worker has not started
  // yet; nothing when none can be made.
  struct SocketInUse {
    std::shared_ptr<ServiceSocket> socket;
    bool isNew = false;
  };
  SocketInUse currentOrNewSocket();
  // Wires a new socket to this proxy and starts its worker.
  void start(const std::shared_ptr<ServiceSocket>& created);

  void connectionClosed(const ServiceSocket* closedSocket, const platform::OptionalError& error);
  void notificationReceived(const HlmMsg& message) const;
  // Takes the socket out and waits for its worker; no reconnection follows.
  void stop();

  const std::weak_ptr<ServiceProxyNotificationProtocol> notificationHandler_;
  const std::shared_ptr<platform::Clock> clock_;
  std::atomic<bool> connected_{false};

  // Guards the socket, the remaining tries and the pending reconnection.
  std::mutex mutex_;
  std::shared_ptr<ServiceSocket> socket_;
  std::int32_t reconnectTries_ = 0;
  platform::Clock::TimerId reconnectTimer_ = 0;
};

}  // namespace quillet
