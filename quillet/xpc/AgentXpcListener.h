#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/OperationQueue.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/Listener.h"
#include "platform/xpc/ListenerDelegate.h"
#include "quillet/contracts/HelperAppDelegate.h"
#include "quillet/contracts/HelperAppProtocol.h"
#include "quillet/contracts/PemmitClient.h"
#include "quillet/contracts/XpcListener.h"
#include "quillet/xpc/DeliveryGroup.h"
#include "quillet/xpc/PeerApproval.h"

namespace quillet {

// The agent's end of its connections to the main application. Accepts only the
// approved programs of this user, asks each new connection for its launch arguments to
// tell the main application from its background-mode instances, exports the requests
// object to them, and delivers callbacks by the operations of XpcListener.
class AgentXpcListener final : public XpcListener,
                               public platform::xpc::ListenerDelegate,
                               public std::enable_shared_from_this<AgentXpcListener> {
 public:
  struct Dependencies {
    PeerApproval approval;
    std::shared_ptr<PemmitClient> pemmitClient;
    // Where connections run (the listener's queue).
    std::shared_ptr<platform::DispatchQueue> connectionQueue;
    // Where the waits for launched instances are timed; the main queue in the product.
    std::shared_ptr<platform::DispatchQueue> mainQueue;
    // The agent runs as root: it then never launches the main application.
    bool runsAsRoot = false;
  };

  // In-product content kept for a main application that is being launched.
  struct YpmContent {
    std::string url;
    bool nag = false;
    bool keepAppOpenedOnError = false;
    CloseWindowHandler closeWindowHandler;
  };

  // `listener` may be none, for connections that are handed in directly.
  static std::shared_ptr<AgentXpcListener> create(
      Dependencies dependencies, std::shared_ptr<platform::xpc::Listener> listener);
  ~AgentXpcListener() override;
  AgentXpcListener(const AgentXpcListener&) = delete;
  AgentXpcListener& operator=(const AgentXpcListener&) = delete;

  // Set once by the composition root; both are held weakly.
  void setAppDelegate(std::weak_ptr<HelperAppDelegate> delegate);
  void setRequests(std::weak_ptr<HelperAppProtocol> requests);

  // XpcListener
  void resume() override;
  bool mainAppInForegroundModeConnected() const override;
  bool mainAppInBackgroundModeConnected() const override;
  Audience audience() const override;
  void notify(Delivery delivery) override;
  void notify(Delivery delivery, DeliveryErrorHandler errorHandler) override;
  void notify(const Audience& audience, Delivery delivery) override;
  void notifyWithPid(std::int32_t pid, Delivery delivery) override;
  void launchMainAppAndNotify(Delivery delivery) override;
  void notifyBackgroundMode(Delivery delivery) override;
  void notifyError(const platform::Error& error) override;
  void notifyError(const platform::Error& error,
                   const std::optional<platform::PropertyValue::Dictionary>& status) override;
  void notifyYpm(const std::string& url, bool nag, bool keepAppOpenedOnError,
                 CloseWindowHandler closeWindowHandler) override;
  void waitForNotifications() override;
  bool waitForNotificationsWithTimeout(double seconds) override;

  // ListenerDelegate: refuses every peer that is not an approved program of this user.
  bool shouldAcceptNewConnection(
      const std::shared_ptr<platform::xpc::Connection>& connection) override;

  // The main application finished its start-up: releases the held deliveries and
  // replays a kept error. On the operations queue.
  void mainAppInitializationComplete();

  // The content waiting for the main application, and taking it away.
  std::optional<YpmContent> waitingYpmContent() const;
  std::optional<YpmContent> takeWaitingYpmContent();

  // The serial queue "xpclistener.operations", on which the requests run.
  const std::shared_ptr<platform::DispatchQueue>& operationsQueue() const {
    return operationsQueue_;
  }

 private:
  using ConnectionPtr = std::shared_ptr<platform::xpc::Connection>;
  using ConnectionList = std::shared_ptr<const std::vector<ConnectionPtr>>;
  using BackgroundCompletion = std::shared_ptr<std::function<void(const ConnectionPtr&)>>;

  explicit AgentXpcListener(Dependencies dependencies,
                            std::shared_ptr<platform::xpc::Listener> listener);

  void classify(const ConnectionPtr& connection);
  void filed(const ConnectionPtr& connection, const std::vector<std::string>& arguments);
  void ended(const std::weak_ptr<platform::xpc::Connection>& weakConnection);
  // Calls every connection that is not background-mode and was among the first
  // `acceptedConnections` accepted.
  void notifyAcceptedBy(std::uint64_t acceptedConnections, Delivery delivery,
                        DeliveryErrorHandler errorHandler);
  // Calls one connection; `background` picks the log lines of background deliveries.
  void call(const ConnectionPtr& connection, const Delivery& delivery,
            const DeliveryErrorHandler& errorHandler, bool background) const;
  // Runs `block` on the notification queue inside the group.
  void onNotificationQueue(std::function<void()> block);
  std::shared_ptr<HelperAppDelegate> appDelegate() const;
  void launchMainApp() const;
  void postponeBackgroundDelivery(Delivery delivery);

  static ConnectionList appended(const ConnectionList& list, const ConnectionPtr& connection);
  static ConnectionList without(const ConnectionList& list, const ConnectionPtr& connection);
  static bool contains(const ConnectionList& list, const ConnectionPtr& connection);

  const PeerApproval approval_;
  const std::shared_ptr<PemmitClient> pemmitClient_;
  const std::shared_ptr<platform::DispatchQueue> connectionQueue_;
  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
  const bool runsAsRoot_;
  const std::shared_ptr<platform::xpc::Listener> listener_;
  const std::shared_ptr<platform::OperationQueue> mainAppConnectionQueue_;
  const std::shared_ptr<platform::DispatchQueue> notifQueue_;
  const std::shared_ptr<platform::DispatchQueue> operationsQueue_;
  DeliveryGroup notifGroup_;

  mutable std::mutex mutex_;
  bool resumed_ = false;                                                     // guarded by mutex_
  std::weak_ptr<HelperAppDelegate> appDelegate_;                             // guarded by mutex_
  std::weak_ptr<HelperAppProtocol> requests_;                                // guarded by mutex_
  ConnectionList connections_;                                               // guarded by mutex_
  ConnectionList mainAppConnections_;                                        // guarded by mutex_
  ConnectionList backgroundModeConnections_;                                 // guarded by mutex_
  std::vector<BackgroundCompletion> backgroundModeConnectionCompletions_;    // guarded by mutex_
  std::optional<platform::Error> notifError_;                                // guarded by mutex_
  std::optional<platform::PropertyValue::Dictionary> notifVpnGlobalStatus_;  // guarded by mutex_
  std::optional<YpmContent> notifYpm_;                                       // guarded by mutex_
  // How many connections were accepted, and which of them each of `connections_` was;
  // guarded by mutex_.
  std::uint64_t acceptedConnections_ = 0;
  std::unordered_map<const platform::xpc::Connection*, std::uint64_t> acceptedAs_;
};

}  // namespace quillet
