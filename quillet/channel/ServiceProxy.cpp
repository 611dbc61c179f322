/*
 * Carries the agent's requests to the daemon over one socket and turns the replies into completion
 * values. Each request method fills a ServiceSocketTask and hands it to submit(). submit()
 * attaches a reply reader and an error path, then queues the task on the current socket, creating
 * and starting one when none exists. mutex_ guards the socket, the reconnect count and the
 * reconnect timer. When a socket closes, a reconnect is scheduled on the clock while tries remain;
 * stop() sets the count to zero so a deliberate close is not retried. Daemon notifications go to a
 * weakly held handler.
 */
#include "quillet/channel/ServiceProxy.h"

#include <utility>

#include "quillet/channel/ErrorDescription.h"
#include "quillet/core/AgentLog.h"
#include "quillet/core/HalcyraErrorDomain.h"

namespace quillet {
namespace {

using TaskPointer = ServiceSocket::TaskPointer;

// Each request gets a new task holding only its opcode; callers fill in the payload afterwards.
TaskPointer makeTask(HlmMsgOpcode opcode) { return std::make_shared<ServiceSocketTask>(opcode); }

// A reply that lacks its data: the service failure code without a text.
platform::Error missingData(HalcyraErrorDomain::Code code = HalcyraErrorDomain::kServiceFailure) {
  return HalcyraErrorDomain::make(code);
}

}  // namespace

std::shared_ptr<ServiceProxy> ServiceProxy::create(
    std::weak_ptr<ServiceProxyNotificationProtocol> notificationHandler,
    std::shared_ptr<platform::Clock> clock) {
  std::shared_ptr<ServiceProxy> proxy(
      new ServiceProxy(std::move(notificationHandler), std::move(clock)));
  // The ping runs before create() returns, so a new proxy already has a socket connecting. Its
  // result is only logged and changes no state.
  proxy->ping([](const platform::OptionalError& error) {
    if (error) {
      AgentLog("Service ping failed: %s", errorDescription(*error).c_str());
    } else {
      AgentLogInfo("Service ping succeeded");
    }
  });
  return proxy;
}

ServiceProxy::ServiceProxy(std::weak_ptr<ServiceProxyNotificationProtocol> notificationHandler,
                           std::shared_ptr<platform::Clock> clock)
    : notificationHandler_(std::move(notificationHandler)), clock_(std::move(clock)) {}

// Stopping here cancels any pending reconnect and disconnects the socket before the members are
// destroyed.
ServiceProxy::~ServiceProxy() { stop(); }

std::shared_ptr<ServiceSocket> ServiceProxy::socket() {
  // The socket is started outside mutex_, after currentOrNewSocket() has released it.
  const auto [current, isNew] = currentOrNewSocket();
  if (isNew) start(current);
  return current;
}

ServiceProxy::SocketInUse ServiceProxy::currentOrNewSocket() {
  std::lock_guard lock(mutex_);
  // An existing socket is returned even while it is still connecting or has not yet reported its
  // close.
  if (socket_) return {socket_, false};
  socket_ = ServiceSocket::create();
  // When no socket can be made, the pair is {nullptr, false}, and callers treat it as a failure.
  if (!socket_) return {};
  // Every newly made socket sets the reconnect count back to kReconnectTries.
  reconnectTries_ = kReconnectTries;
  return {socket_, true};
}

void ServiceProxy::start(const std::shared_ptr<ServiceSocket>& created) {
  std::weak_ptr<ServiceProxy> weak = weak_from_this();
  // Every handler holds a weak reference, so a socket that outlives the proxy calls into nothing.
  created->setOnConnectionEstablished([weak] {
    if (auto self = weak.lock()) self->connected_ = true;
  });
  created->setOnConnectionClosed(
      [weak, identity = created.get()](const platform::OptionalError& error) {
        if (auto self = weak.lock()) self->connectionClosed(identity, error);
      });
  created->setOnNotification([weak](const HlmMsg& message) {
    if (auto self = weak.lock()) self->notificationReceived(message);
  });
  created->connect();
}

void ServiceProxy::connect() { socket(); }

// Does nothing until the socket has reported a connection, so a socket still connecting is left
// alone.
void ServiceProxy::disconnect() {
  if (connected_) stop();
}

void ServiceProxy::stop() {
  std::shared_ptr<ServiceSocket> dropped;
  {
    std::lock_guard lock(mutex_);
    // Zero tries makes the close that follows return before scheduling a reconnect.
    reconnectTries_ = 0;
    // std::exchange clears the stored id to 0 while the old timer is cancelled.
    clock_->cancel(std::exchange(reconnectTimer_, 0));
    dropped = std::move(socket_);
  }
  // The socket is disconnected after the lock is released, so a close reported from inside
  // disconnect() can lock mutex_ again.
  if (dropped) dropped->disconnect();
}

void ServiceProxy::connectionClosed(const ServiceSocket* closedSocket,
                                    const platform::OptionalError& error) {
  std::lock_guard lock(mutex_);
  // A socket dropped by stop() may end after a newer one took its place.
  if (socket_.get() == closedSocket) socket_.reset();
  // A loss is logged only for an error on a socket that had connected, so failed connection
  // attempts close without a log line.
  if (error && connected_) {
    AgentLog("Service connection has been lost [%s]", error->fullDescription().c_str());
  }
  connected_ = false;
  // A count of zero, as stop() leaves it, ends here with no reconnect.
  if (reconnectTries_ <= 0) return;
  --reconnectTries_;
  // One reconnection at a time, however many sockets failed while the daemon was away.
  clock_->cancel(reconnectTimer_);
  std::weak_ptr<ServiceProxy> weak = weak_from_this();
  // The timer holds a weak reference, so a proxy destroyed before the delay ends never reconnects.
  // connect() reuses socket_ if one is still in place and otherwise makes a new one.
  reconnectTimer_ = clock_->scheduleAfter(kReconnectDelay, [weak] {
    if (auto self = weak.lock()) self->connect();
  });
}

void ServiceProxy::notificationReceived(const HlmMsg& message) const {
  const auto handler = notificationHandler_.lock();
  // With the handler gone, notifications are dropped.
  if (!handler) return;
  // A message without URL parameters passes std::nullopt rather than an empty string.
  const std::optional<std::string> parameters =
      message.has_kv_notification_url_params()
          ? std::optional<std::string>(message.kv_notification_url_params())
          : std::nullopt;
  switch (message.opcode()) {
    case HLM_NOTIFY_SENSITIVE_CONTENT_TRIGGER:
      handler->sensitiveContentTrigger(parameters);
      break;
    case HLM_NOTIFY_GEORESTRICTED_CONTENT_TRIGGER:
      handler->georestrictedContentTrigger(parameters);
      break;
    // All other opcodes are ignored.
    default:
      break;
  }
}

void ServiceProxy::submit(const TaskPointer& task, const char* failureLog, ReplyReader reader,
                          FailureHandler fail) {
  task->setOnResponse(
      [reader = std::move(reader)](ServiceSocketTask&, const HlmMsg& reply) { reader(reply); });
  // Socket errors become kServiceFailure errors that carry the socket's text; the integer code is
  // not used. Only a non-empty prefix is logged, so ping writes no line here.
  task->setOnError([failureLog, fail](int, const std::string& text) {
    if (*failureLog) AgentLog("%s%s", failureLog, text.c_str());
    fail(HalcyraErrorDomain::make(HalcyraErrorDomain::kServiceFailure, text));
  });
  const auto [connection, isNew] = currentOrNewSocket();
  // With no socket, the failure is reported at once on the caller's thread and the task is never
  // sent.
  if (!connection) {
    fail(HalcyraErrorDomain::make(HalcyraErrorDomain::kServiceFailure));
    return;
  }
  // Queued before a new socket's worker starts: a worker that cannot connect fails the
  // task with the connect's own error, not with the end of a socket the task never met.
  connection->send(task);
  if (isNew) start(connection);
}

void ServiceProxy::command(const TaskPointer& task, const char* failureLog,
                           CommandCompletion completion) {
  submit(
      task, failureLog,
      [completion](const HlmMsg&) {
        // An empty completion is allowed: the request is still sent and its result dropped.
        if (completion) completion(std::nullopt);
      },
      [completion](const platform::Error& error) {
        if (completion) completion(error);
      });
}

void ServiceProxy::ping(CommandCompletion completion) {
  AgentLogInfo("Pinging service");
  // Ping passes no log prefix; the completion given by create() reports the outcome instead.
  command(makeTask(HLM_REQ_PING), "", std::move(completion));
}

void ServiceProxy::betaChannelWithCompletionHandler(BetaChannelCompletion completion) {
  // Queries with an empty completion return before any task is made, so nothing reaches the
  // daemon.
  if (!completion) return;
  submit(
      makeTask(HLM_REQ_UPDATE_CONFIG), "Failed to receive update configuration from service: ",
      [completion](const HlmMsg& reply) {
        if (!reply.has_updateconfig_response()) {
          AgentLog("Update configuration response doens't contain data");
          completion(false, missingData());
        } else if (!reply.updateconfig_response().has_config()) {
          AgentLog("Update configuration rresponse doens't contain config");
          completion(false, missingData());
        } else {
          // Only the beta channel gives true; the release channel or any other value gives false.
          completion(
              reply.updateconfig_response().config().update_channel() == HLM_UPDATE_CHANNEL_BETA,
              std::nullopt);
        }
      },
      [completion](const platform::Error& error) { completion(false, error); });
}

void ServiceProxy::setBetaChannel(bool betaChannel, CommandCompletion completion) {
  auto task = makeTask(HLM_REQ_UPDATE_CONFIG);
  // false selects the release channel.
  task->request().mutable_updateconfig_request()->mutable_config()->set_update_channel(
      betaChannel ? HLM_UPDATE_CHANNEL_BETA : HLM_UPDATE_CHANNEL_RELEASE);
  command(task, "Failed to send update configuration request to service: ", std::move(completion));
}

void ServiceProxy::killSwitchWithCompletionHandler(KillSwitchCompletion completion) {
  if (!completion) return;
  submit(
      makeTask(HLM_REQ_GET_KILL_SWITCH), "Failed to receive Kill Switch state from service: ",
      [completion](const HlmMsg& reply) {
        const HlmKillSwitch& state = reply.kill_switch();
        // All three fields must be present. A reply missing any of them yields all-false flags
        // with a kServiceFailure error, rather than partly default values.
        if (!reply.has_kill_switch() || !state.has_enabled() || !state.has_active() ||
            !state.has_allow_access_to_local_networks()) {
          AgentLog("Kill Switch response doens't contain data");
          completion(false, false, false, missingData());
          return;
        }
        completion(state.enabled(), state.active(), state.allow_access_to_local_networks(),
                   std::nullopt);
      },
      [completion](const platform::Error& error) { completion(false, false, false, error); });
}

void ServiceProxy::setKillSwitch(bool enabled, bool active, bool allowAccessToLocalNetworks,
                                 CommandCompletion completion) {
  auto task = makeTask(HLM_REQ_SET_KILL_SWITCH);
  // Every field is filled in, so the daemon receives the full state.
  HlmKillSwitch* state = task->request().mutable_kill_switch();
  state->set_enabled(enabled);
  state->set_active(active);
  state->set_allow_access_to_local_networks(allowAccessToLocalNetworks);
  command(task,
          "Failed to send Kill Switch state change request to service: ", std::move(completion));
}

void ServiceProxy::setKillSwitchActive(bool active, CommandCompletion completion) {
  auto task = makeTask(HLM_REQ_SET_KILL_SWITCH);
  // Same opcode as setKillSwitch, but enabled and allowAccessToLocalNetworks stay unset in the
  // message.
  task->request().mutable_kill_switch()->set_active(active);
  command(task, "Failed to send Kill Switch active state change request to service: ",
          std::move(completion));
}

void ServiceProxy::updateKillSwitchAnchorWithCompletionHandler(CommandCompletion completion) {
  command(makeTask(HLM_REQ_UPDATE_KILL_SWITCH_ANCHOR),
          "Failed to update Kill Switch anchor: ", std::move(completion));
}

void ServiceProxy::updateKillSwitchRemoteServicesWithCompletionHandler(
    CommandCompletion completion) {
  command(makeTask(HLM_REQ_UPDATE_KILL_SWITCH_REMOTE_SERVICES),
          "Failed to update Kill Switch remote services table: ", std::move(completion));
}

void ServiceProxy::removeCredentialsWithVpnName(const std::string& vpnName,
                                                CommandCompletion completion) {
  auto task = makeTask(HLM_REQ_REMOVE_CREDENTIALS);
  // Only the VPN name is filled in the credentials request.
  task->request().mutable_credentials_request()->set_vpn_name(vpnName);
  command(task, "Failed to remove credentials using service: ", std::move(completion));
}

void ServiceProxy::replaceSecret(CommandCompletion completion) {
  command(makeTask(HLM_REQ_REPLACE_SECRET),
          "Failed to replace secret using service: ", std::move(completion));
}

void ServiceProxy::setCredentialsWithVpnName(const std::string& vpnName, const std::string& pkcs12,
                                             const std::string& passphrase,
                                             const std::string& sha256,
                                             CommandCompletion completion) {
  auto task = makeTask(HLM_REQ_SET_CREDENTIALS);
  HlmCredentialsRequest* request = task->request().mutable_credentials_request();
  request->set_vpn_name(vpnName);
  request->set_pkcs12(pkcs12);
  request->set_passphrase(passphrase);
  request->set_sha256(sha256);
  command(task, "Failed to set credentials using service: ", std::move(completion));
}

void ServiceProxy::profileWithUserDefinedName(const std::string& userDefinedName,
                                              ProfileCompletion completion) {
  if (!completion) return;
  auto task = makeTask(HLM_REQ_GET_PROFILE);
  task->request().mutable_profile_request()->set_user_defined_name(userDefinedName);
  submit(
      task, "Failed to receive profile from service: ",
      [completion](const HlmMsg& reply) {
        const HlmProfile& profile = reply.profile_response();
        // Profile failures use kProfileReplyWithoutData instead of the general service-failure
        // code.
        if (!reply.has_profile_response()) {
          AgentLog("Profile response doens't contain data");
          completion(std::nullopt, std::nullopt,
                     missingData(HalcyraErrorDomain::kProfileReplyWithoutData));
        } else if (!profile.has_vpn_name() || !profile.has_user_defined_name()) {
          AgentLog("Profile response doens't contain vpn name or user defined name");
          completion(std::nullopt, std::nullopt,
                     missingData(HalcyraErrorDomain::kProfileReplyWithoutData));
        } else {
          // The user-defined name is checked but not returned. remote_address is not checked, so a
          // reply without it passes an empty string.
          completion(profile.vpn_name(), profile.remote_address(), std::nullopt);
        }
      },
      [completion](const platform::Error& error) {
        completion(std::nullopt, std::nullopt, error);
      });
}

void ServiceProxy::insertProfileWithVpnName(const std::string& vpnName,
                                            const std::string& remoteAddress,
                                            const std::string& xAuthName,
                                            const std::string& xAuthPassword,
                                            const std::string& userDefinedName,
                                            CommandCompletion completion) {
  auto task = makeTask(HLM_REQ_INSERT_PROFILE);
  HlmProfile* profile = task->request().mutable_profile_request();
  profile->set_vpn_name(vpnName);
  profile->set_remote_address(remoteAddress);
  profile->set_xauth_name(xAuthName);
  profile->set_xauth_password(xAuthPassword);
  profile->set_user_defined_name(userDefinedName);
  command(task, "Failed to insert profile using service: ", std::move(completion));
}

void ServiceProxy::removeProfileWithUserDefinedName(const std::string& userDefinedName,
                                                    const std::string& vpnName,
                                                    bool keepCredentials,
                                                    CommandCompletion completion) {
  auto task = makeTask(HLM_REQ_REMOVE_PROFILE);
  HlmProfile* profile = task->request().mutable_profile_request();
  profile->set_user_defined_name(userDefinedName);
  profile->set_keep_credentials_removing_profile(keepCredentials);
  // An empty vpnName is left unset rather than sent as an empty field.
  if (!vpnName.empty()) profile->set_vpn_name(vpnName);
  command(task, "Failed to remove profile using service: ", std::move(completion));
}

void ServiceProxy::vpnNameWithCompletionHandler(VpnNameCompletion completion) {
  if (!completion) return;
  submit(
      makeTask(HLM_REQ_GET_VPN_NAME), "Failed to receive VPN name from service: ",
      [completion](const HlmMsg& reply) {
        // A reply without a VPN name is not an error: the completion gets std::nullopt and no
        // error.
        completion(
            reply.has_vpn_name() ? std::optional<std::string>(reply.vpn_name()) : std::nullopt,
            std::nullopt);
      },
      [completion](const platform::Error& error) { completion(std::nullopt, error); });
}

void ServiceProxy::setVpnName(const std::string& vpnName, CommandCompletion completion) {
  // An empty name is refused before any task is made, yet the completion is told success.
  if (vpnName.empty()) {
    AgentLog("Empty Vpn name cannot be set to service");
    if (completion) completion(std::nullopt);
    return;
  }
  auto task = makeTask(HLM_REQ_SET_VPN_NAME);
  task->request().set_vpn_name(vpnName);
  command(task, "Failed to send VPN name to service: ", std::move(completion));
}

void ServiceProxy::koAccountTicketsWithCompletionHandler(KoAccountCompletion completion) {
  if (!completion) return;
  submit(
      makeTask(HLM_REQ_GET_KOACCOUNT), "Failed to receive KoAccount ticket from service: ",
      [completion](const HlmMsg& reply) {
        const HlmKoAccount& stored = reply.koaccount_response().account();
        // Checks run from the outside in. A missing response or missing account message is an
        // error. An account lacking tickets or an account name means nothing is stored, and
        // completes with no values and no error. Fields that are present but empty are an error
        // again.
        if (!reply.has_koaccount_response()) {
          AgentLog("KoAccount response doens't contain data");
          completion(std::nullopt, std::nullopt, missingData());
        } else if (!reply.koaccount_response().has_account()) {
          AgentLog("KoAccount response doens't contain koacount");
          completion(std::nullopt, std::nullopt, missingData());
        } else if (!stored.has_account() || !stored.has_tickets()) {
          AgentLogInfo("Service holds no KoAccount");
          completion(std::nullopt, std::nullopt, std::nullopt);
        } else if (stored.tickets().empty() || stored.account().empty()) {
          AgentLog("KoAccount tickets is empty");
          completion(std::nullopt, std::nullopt, missingData());
        } else {
          // Tickets come first, then the account name.
          completion(stored.tickets(), stored.account(), std::nullopt);
        }
      },
      [completion](const platform::Error& error) {
        completion(std::nullopt, std::nullopt, error);
      });
}

void ServiceProxy::setKoAccountTickets(const std::string& tickets, const std::string& account,
                                       CommandCompletion completion) {
  auto task = makeTask(HLM_REQ_SET_KOACCOUNT);
  // Both strings are set as given, empty ones included.
  HlmKoAccount* stored = task->request().mutable_koaccount_request()->mutable_account();
  stored->set_tickets(tickets);
  stored->set_account(account);
  command(task, "Failed to send KoAccount to service: ", std::move(completion));
}

void ServiceProxy::removeKoAccountTicketsWithCompletionHandler(CommandCompletion completion) {
  command(makeTask(HLM_REQ_REMOVE_KOACCOUNT),
          "Failed to remove KoAccount by service: ", std::move(completion));
}

void ServiceProxy::log(const std::vector<std::string>& parameters, LogCompletion completion) {
  if (!completion) return;
  auto task = makeTask(HLM_REQ_GET_LOG);
  HlmLogRequest* request = task->request().mutable_log_request();
  // Parameters are added in the order given.
  for (const std::string& parameter : parameters) request->add_parameter(parameter);
  submit(
      task, "Failed to receive log from service: ",
      [completion](const HlmMsg& reply) {
        // The first missing part picks the text, which is both logged and carried in the
        // kServiceFailure error.
        const char* defect = !reply.has_log_response()         ? "No log response obtained"
                             : !reply.log_response().has_log() ? "Log response contains no data"
                                                               : nullptr;
        if (defect) {
          AgentLog("%s", defect);
          completion(std::nullopt,
                     HalcyraErrorDomain::make(HalcyraErrorDomain::kServiceFailure, defect));
          return;
        }
        completion(reply.log_response().log(), std::nullopt);
      },
      [completion](const platform::Error& error) { completion(std::nullopt, error); });
}

}  // namespace quillet
