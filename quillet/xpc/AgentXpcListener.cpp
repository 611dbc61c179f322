/*
 * Accepts XPC connections, sorts each one into plain, main-application or background-mode lists,
 * and sends notifications to them through HelperAppNotificationProxy. A new connection is numbered
 * and added to connections_. It is then classified later: the peer is asked for its launch
 * arguments, and the answer is filed on the notification queue. Every delivery goes through
 * onNotificationQueue, whose group lets callers wait for pending work. When no main application is
 * connected, deliveries are held, errors and in-product content are stored, and the main
 * application is launched; mainAppInitializationComplete, a new background-mode connection or
 * waitingYpmContent and takeWaitingYpmContent then pick them up. The lists are immutable snapshots
 * that are swapped under mutex_. Objects must come from create, and resume must be called before
 * background deliveries can go out.
 */
#include "quillet/xpc/AgentXpcListener.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

#include "quillet/core/AgentLog.h"
#include "quillet/xpc/HelperAppNotificationProxy.h"
#include "quillet/xpc/HelperAppProtocolExport.h"

namespace quillet {

namespace {

// How long a background-mode delivery waits for the launched task to connect before it is dropped;
// the log line's 10 seconds matches this.
constexpr auto kBackgroundLaunchWait = std::chrono::seconds(10);
// How long a background delivery made before resume waits before its single retry.
constexpr auto kResumeWait = std::chrono::seconds(30);

// The count-down of one in-product content delivery: the caller's handler runs once
// every counted delivery has answered or failed, or at the first answer that closes.
struct YpmCountdown {
  std::mutex mutex;
  long count = 0;  // guarded by mutex
};

}  // namespace

// Objects are built only here: a shared_ptr must own the object before it is handed to the
// listener, because the handlers capture weak_from_this().
std::shared_ptr<AgentXpcListener> AgentXpcListener::create(
    Dependencies dependencies, std::shared_ptr<platform::xpc::Listener> listener) {
  std::shared_ptr<AgentXpcListener> self(
      new AgentXpcListener(std::move(dependencies), std::move(listener)));
  if (self->listener_) self->listener_->setDelegate(self);
  return self;
}

// The three lists all start as the same empty vector. That vector is never changed, because
// appended and without always build a new one.
AgentXpcListener::AgentXpcListener(Dependencies dependencies,
                                   std::shared_ptr<platform::xpc::Listener> listener)
    : approval_(std::move(dependencies.approval)),
      pemmitClient_(std::move(dependencies.pemmitClient)),
      connectionQueue_(std::move(dependencies.connectionQueue)),
      mainQueue_(std::move(dependencies.mainQueue)),
      runsAsRoot_(dependencies.runsAsRoot),
      listener_(std::move(listener)),
      mainAppConnectionQueue_(
          platform::OperationQueue::create("XPCListener_mainAppConnectionQueue")),
      notifQueue_(platform::DispatchQueue::create("xpclistener.notifications")),
      operationsQueue_(platform::DispatchQueue::create("xpclistener.operations")),
      connections_(std::make_shared<const std::vector<ConnectionPtr>>()),
      mainAppConnections_(connections_),
      backgroundModeConnections_(connections_) {}

AgentXpcListener::~AgentXpcListener() {
  if (listener_) listener_->invalidate();
}

void AgentXpcListener::setAppDelegate(std::weak_ptr<HelperAppDelegate> delegate) {
  std::lock_guard lock(mutex_);
  appDelegate_ = std::move(delegate);
}

void AgentXpcListener::setRequests(std::weak_ptr<HelperAppProtocol> requests) {
  std::lock_guard lock(mutex_);
  requests_ = std::move(requests);
}

// resumed_ gates notifyBackgroundMode, which postpones any delivery made before this call.
void AgentXpcListener::resume() {
  if (listener_) listener_->resume();
  std::lock_guard lock(mutex_);
  resumed_ = true;
}

bool AgentXpcListener::mainAppInForegroundModeConnected() const {
  std::lock_guard lock(mutex_);
  return !mainAppConnections_->empty();
}

bool AgentXpcListener::mainAppInBackgroundModeConnected() const {
  std::lock_guard lock(mutex_);
  return !backgroundModeConnections_->empty();
}

// The audience is the count of connections accepted so far. Notifying it later reaches only
// connections numbered at or below it: with three accepted the audience is 3, and a fourth
// connection, numbered 4, is skipped.
XpcListener::Audience AgentXpcListener::audience() const {
  std::lock_guard lock(mutex_);
  return Audience{acceptedConnections_};
}

bool AgentXpcListener::shouldAcceptNewConnection(const ConnectionPtr& connection) {
  const auto& peer = connection->peer();
  // The listener logs each refusal, and keeps the lines few when a peer churns.
  if (approval_.kindOf(peer) == PeerApproval::Kind::refused) return false;
  // Copied under the lock so that the export is built without holding it.
  std::weak_ptr<HelperAppProtocol> requests;
  {
    std::lock_guard lock(mutex_);
    requests = requests_;
  }
  connection->setExportedObject(exportHelperAppProtocol(requests));
  std::weak_ptr<AgentXpcListener> weakSelf = weak_from_this();
  std::weak_ptr<platform::xpc::Connection> weakConnection = connection;
  // Invalidation and interruption share this handler, and a second call for the same connection
  // finds it in no list and changes nothing. Both captures are weak, so the handler stored on the
  // connection keeps neither the connection nor the listener alive.
  auto end = [weakSelf, weakConnection] {
    if (auto self = weakSelf.lock()) self->ended(weakConnection);
  };
  connection->setInvalidationHandler(end);
  connection->setInterruptionHandler(end);
  connection->resume();
  AgentLog("XPC connection resumed [%d]", connection->processIdentifier());
  {
    std::lock_guard lock(mutex_);
    // Numbers start at 1 and only grow. connections_ and acceptedAs_ always change together, which
    // notifyAcceptedBy relies on when it calls at().
    connections_ = appended(connections_, connection);
    acceptedAs_[connection.get()] = ++acceptedConnections_;
  }
  // Classification happens later, so until the connection is filed it sits only in connections_
  // and is treated as an ordinary connection.
  classify(connection);
  return true;
}

void AgentXpcListener::classify(const ConnectionPtr& connection) {
  std::weak_ptr<AgentXpcListener> weakSelf = weak_from_this();
  std::weak_ptr<platform::xpc::Connection> weakConnection = connection;
  // Runs on the operations queue and holds only weak references, so if the connection or the
  // listener goes away first, the work just stops.
  operationsQueue_->async([weakSelf, weakConnection] {
    auto peer = weakConnection.lock();
    if (!peer || weakSelf.expired()) return;
    const void* address = peer.get();
    const pid_t pid = peer->processIdentifier();
    HelperAppNotificationProxy proxy(
        peer->remoteObjectProxyWithErrorHandler([address, pid](const platform::Error& error) {
          AgentLog("Cannot get remote object for %p, pid %d [%s]", address, pid,
                   error.fullDescription().c_str());
        }));
    // The peer's reply is moved onto the notification queue, so filing it is counted by
    // notifGroup_ like any delivery.
    proxy.processInfoArguments([weakSelf, weakConnection](const std::vector<std::string>& args) {
      auto listener = weakSelf.lock();
      if (!listener) return;
      listener->onNotificationQueue([weakSelf, weakConnection, args] {
        auto self = weakSelf.lock();
        auto answered = weakConnection.lock();
        if (self && answered) self->filed(answered, args);
      });
    });
  });
}

void AgentXpcListener::filed(const ConnectionPtr& connection,
                             const std::vector<std::string>& arguments) {
  std::lock_guard lock(mutex_);
  // A connection that ended before it answered has left every list for good.
  if (!contains(connections_, connection)) return;
  // A peer launched with the backgroundMode argument (see notifyBackgroundMode) serves the oldest
  // waiting background delivery, first in, first out. If no delivery is waiting, the connection is
  // closed right away.
  if (std::find(arguments.begin(), arguments.end(), "backgroundMode") != arguments.end()) {
    backgroundModeConnections_ = appended(backgroundModeConnections_, connection);
    if (!backgroundModeConnectionCompletions_.empty()) {
      auto completion = backgroundModeConnectionCompletions_.front();
      // Erasing the completion drops its stored owner, so once it has run, the timer in
      // notifyBackgroundMode finds its weak reference expired and does nothing.
      backgroundModeConnectionCompletions_.erase(backgroundModeConnectionCompletions_.begin());
      (*completion)(connection);
    } else {
      operationsQueue_->async([connection] { connection->invalidate(); });
    }
    return;
  }
  // Peers that are neither background-mode nor the main application stay only in connections_.
  if (approval_.kindOf(connection->peer()) == PeerApproval::Kind::mainApplication) {
    mainAppConnections_ = appended(mainAppConnections_, connection);
  }
}

void AgentXpcListener::ended(const std::weak_ptr<platform::xpc::Connection>& weakConnection) {
  auto connection = weakConnection.lock();
  if (!connection) return;
  std::lock_guard lock(mutex_);
  // Losing a main-application connection starts a new activity session on pemmitClient_, if one is
  // set.
  if (contains(mainAppConnections_, connection)) {
    mainAppConnections_ = without(mainAppConnections_, connection);
    if (pemmitClient_) pemmitClient_->startNewActivitySession();
  }
  backgroundModeConnections_ = without(backgroundModeConnections_, connection);
  connections_ = without(connections_, connection);
  acceptedAs_.erase(connection.get());
}

void AgentXpcListener::call(const ConnectionPtr& connection, const Delivery& delivery,
                            const DeliveryErrorHandler& errorHandler, bool background) const {
  // The address and pid are copied so that the error handler can log them without touching the
  // connection.
  const void* address = connection.get();
  const pid_t pid = connection->processIdentifier();
  HelperAppNotificationProxy proxy(connection->remoteObjectProxyWithErrorHandler(
      [address, pid, errorHandler, background](const platform::Error& error) {
        AgentLog(background ? "Background notification error for %p, pid %d [%s]"
                            : "Notification error for %p, pid %d [%s]",
                 address, pid, error.fullDescription().c_str());
        if (errorHandler) errorHandler(error);
      }));
  // An exception thrown by the delivery is logged and swallowed, so one failing peer does not stop
  // the caller's loop over the rest.
  try {
    delivery(proxy);
  } catch (const std::exception& exception) {
    AgentLog(background ? "Background notification ended with an exception for %p, pid %d [%s]"
                        : "Notification ended with an exception for %p, pid %d [%s]",
             address, pid, exception.what());
  }
}

void AgentXpcListener::onNotificationQueue(std::function<void()> block) {
  // The group is entered before queueing and left only after the block has run, so
  // waitForNotifications also waits for blocks that have not started yet.
  notifGroup_.enter();
  std::weak_ptr<AgentXpcListener> weakSelf = weak_from_this();
  notifQueue_->async([weakSelf, block = std::move(block)] {
    auto self = weakSelf.lock();
    if (!self) return;
    block();
    self->notifGroup_.leave();
  });
}

std::shared_ptr<HelperAppDelegate> AgentXpcListener::appDelegate() const {
  std::lock_guard lock(mutex_);
  return appDelegate_.lock();
}

void AgentXpcListener::launchMainApp() const {
  if (auto delegate = appDelegate()) delegate->launchMainApp();
}

void AgentXpcListener::notify(Delivery delivery) { notify(std::move(delivery), nullptr); }

void AgentXpcListener::notify(Delivery delivery, DeliveryErrorHandler errorHandler) {
  // Using the largest number as the cutoff lets every non-background connection qualify.
  notifyAcceptedBy(std::numeric_limits<std::uint64_t>::max(), std::move(delivery),
                   std::move(errorHandler));
}

void AgentXpcListener::notify(const Audience& audience, Delivery delivery) {
  notifyAcceptedBy(audience.acceptedConnections, std::move(delivery), nullptr);
}

void AgentXpcListener::notifyAcceptedBy(std::uint64_t acceptedConnections, Delivery delivery,
                                        DeliveryErrorHandler errorHandler) {
  // Targets are chosen when the block runs, not when notify is called, so connections accepted in
  // between are included unless the cutoff leaves them out. The calls are made after the lock is
  // released.
  onNotificationQueue([this, acceptedConnections, delivery = std::move(delivery),
                       errorHandler = std::move(errorHandler)] {
    std::vector<ConnectionPtr> targets;
    {
      std::lock_guard lock(mutex_);
      for (const auto& connection : *connections_) {
        if (contains(backgroundModeConnections_, connection)) continue;
        if (acceptedAs_.at(connection.get()) > acceptedConnections) continue;
        targets.push_back(connection);
      }
    }
    for (const auto& connection : targets) call(connection, delivery, errorHandler, false);
  });
}

void AgentXpcListener::notifyWithPid(std::int32_t pid, Delivery delivery) {
  // Every non-background connection with that pid is called, which may be more than one, and here
  // the calls run while mutex_ is held.
  onNotificationQueue([this, pid, delivery = std::move(delivery)] {
    std::lock_guard lock(mutex_);
    for (const auto& connection : *connections_) {
      if (connection->processIdentifier() == pid &&
          !contains(backgroundModeConnections_, connection)) {
        call(connection, delivery, nullptr, false);
      }
    }
  });
}

void AgentXpcListener::launchMainAppAndNotify(Delivery delivery) {
  onNotificationQueue([this, delivery = std::move(delivery)] {
    bool launch = false;
    {
      std::lock_guard lock(mutex_);
      // With no main application connected, the queue is suspended, so the operation below waits
      // until mainAppInitializationComplete resumes it.
      if (mainAppConnections_->empty()) {
        mainAppConnectionQueue_->suspend();
        launch = true;
      }
      std::weak_ptr<AgentXpcListener> weakSelf = weak_from_this();
      mainAppConnectionQueue_->addOperation([weakSelf, delivery] {
        auto self = weakSelf.lock();
        if (!self) return;
        ConnectionList targets;
        {
          std::lock_guard guard(self->mutex_);
          // Copying the list pointer gives a snapshot: later appends and removals build new
          // vectors and leave this one unchanged.
          targets = self->mainAppConnections_;
        }
        for (const auto& connection : *targets) self->call(connection, delivery, nullptr, false);
      });
    }
    // Outside the lock: the delegate asks whether the main application is connected.
    if (launch) launchMainApp();
  });
}

void AgentXpcListener::notifyBackgroundMode(Delivery delivery) {
  // Skipped entirely when running as root, as notifyError and notifyYpm are.
  if (runsAsRoot_) return;
  {
    std::unique_lock lock(mutex_);
    // Before resume, the delivery is retried once after kResumeWait.
    if (!resumed_) {
      lock.unlock();
      postponeBackgroundDelivery(std::move(delivery));
      return;
    }
  }
  onNotificationQueue([this, delivery = std::move(delivery)] {
    std::weak_ptr<AgentXpcListener> weakSelf = weak_from_this();
    auto completion = std::make_shared<std::function<void(const ConnectionPtr&)>>(
        [weakSelf, delivery](const ConnectionPtr& connection) {
          if (auto self = weakSelf.lock()) self->call(connection, delivery, nullptr, true);
        });
    {
      std::lock_guard lock(mutex_);
      // Queued before the launch is requested, so a connection that is filed quickly already finds
      // it waiting.
      backgroundModeConnectionCompletions_.push_back(completion);
    }
    if (auto delegate = appDelegate()) {
      // The backgroundMode argument is what filed looks for to pair the new connection with this
      // completion.
      delegate->launchMainAppAsTaskWithArguments({"backgroundMode"}, nullptr, nullptr);
    }
    std::weak_ptr<std::function<void(const ConnectionPtr&)>> weakCompletion = completion;
    // If no background connection has taken the completion within kBackgroundLaunchWait, the
    // completion is removed and the delivery is dropped.
    mainQueue_->after(kBackgroundLaunchWait, [weakSelf, weakCompletion] {
      auto self = weakSelf.lock();
      auto expired = weakCompletion.lock();
      if (!self || !expired) return;
      std::lock_guard lock(self->mutex_);
      auto& waiting = self->backgroundModeConnectionCompletions_;
      auto found = std::find(waiting.begin(), waiting.end(), expired);
      if (found == waiting.end()) return;
      waiting.erase(found);
      AgentLog(
          "Notification could not be delivered, application process not started within 10sec, "
          "skipping it");
    });
  });
}

void AgentXpcListener::postponeBackgroundDelivery(Delivery delivery) {
  AgentLog("Postponing background mode notification till XPC connection is resumed");
  std::weak_ptr<AgentXpcListener> weakSelf = weak_from_this();
  // There is only one retry: if the listener is still not resumed after 30 seconds, the delivery
  // is logged and dropped.
  mainQueue_->after(kResumeWait, [weakSelf, delivery = std::move(delivery)] {
    auto self = weakSelf.lock();
    if (!self) return;
    bool resumed = false;
    {
      std::lock_guard lock(self->mutex_);
      resumed = self->resumed_;
    }
    if (resumed) {
      self->notifyBackgroundMode(delivery);
    } else {
      // Dropped rather than ending the agent: the delivery is lost either way.
      AgentLog("Background mode notifications ignored prior resume of XPC connection");
    }
  });
}

void AgentXpcListener::notifyError(const platform::Error& error) {
  notifyError(error, std::nullopt);
}

void AgentXpcListener::notifyError(
    const platform::Error& error,
    const std::optional<platform::PropertyValue::Dictionary>& status) {
  if (runsAsRoot_) return;
  // Sent to every non-background peer, and the status, when there is one, follows as a separate
  // delivery.
  notify([error](HelperAppNotification& proxy) { proxy.error(error); });
  if (status) {
    notify(
        [status = *status](HelperAppNotification& proxy) { proxy.vpnGlobalStatusChanged(status); });
  }
  bool launch = false;
  {
    std::lock_guard lock(mutex_);
    // With no main application connected, only the latest error and status are kept, replacing
    // earlier ones, and the status is stored without its eventId entry.
    // mainAppInitializationComplete replays them.
    if (mainAppConnections_->empty()) {
      notifError_ = error;
      notifVpnGlobalStatus_ = status;
      if (notifVpnGlobalStatus_) notifVpnGlobalStatus_->erase("eventId");
      launch = true;
    }
  }
  if (launch) launchMainApp();
}

void AgentXpcListener::mainAppInitializationComplete() {
  std::weak_ptr<AgentXpcListener> weakSelf = weak_from_this();
  operationsQueue_->async([weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    // Resuming first releases the deliveries held by launchMainAppAndNotify.
    self->mainAppConnectionQueue_->resume();
    std::optional<platform::Error> error;
    std::optional<platform::PropertyValue::Dictionary> status;
    {
      std::lock_guard lock(self->mutex_);
      if (!self->notifError_) return;
      error = std::exchange(self->notifError_, std::nullopt);
      status = std::exchange(self->notifVpnGlobalStatus_, std::nullopt);
    }
    // The replay goes through notifyError, so if the main application is still not listed, the
    // error is stored again and another launch is requested.
    self->notifyError(*error, status);
  });
}

void AgentXpcListener::notifyYpm(const std::string& url, bool nag, bool keepAppOpenedOnError,
                                 CloseWindowHandler closeWindowHandler) {
  if (runsAsRoot_) return;
  bool connected = false;
  {
    std::lock_guard lock(mutex_);
    connected = !mainAppConnections_->empty();
    // Only one item can wait: a later call replaces an earlier one that has not been taken.
    if (!connected) notifYpm_ = YpmContent{url, nag, keepAppOpenedOnError, closeWindowHandler};
  }
  auto delegate = appDelegate();
  if (!connected) {
    AgentLogInfo("Main app launched to load YPM content");
    if (delegate) delegate->launchMainApp(false, {"postponedForegroundActivation"});
    return;
  }
  if (delegate && delegate->debugYPM()) {
    AgentLogInfo("Main app requested to load %s", url.c_str());
  }
  auto countdown = std::make_shared<YpmCountdown>();
  std::weak_ptr<AgentXpcListener> weakSelf = weak_from_this();
  // One answer, a reply or a failed delivery, counted down on the notification queue.
  auto answered = [weakSelf, countdown, closeWindowHandler](bool close, std::int64_t code,
                                                            const platform::OptionalError& error) {
    auto self = weakSelf.lock();
    if (!self) return;
    self->onNotificationQueue([countdown, closeWindowHandler, close, code, error] {
      long remaining = 0;
      {
        std::lock_guard lock(countdown->mutex);
        remaining = countdown->count - 1;
        if (close && countdown->count > 0) remaining = 0;
        countdown->count = remaining;
      }
      if (remaining == 0 && closeWindowHandler) closeWindowHandler(close, code, error);
    });
  };
  // The count goes up inside each per-connection delivery, once for each peer reached. A failed
  // delivery counts as a non-closing answer with code 0.
  notify(
      [countdown, url, nag, answered](HelperAppNotification& proxy) {
        {
          std::lock_guard lock(countdown->mutex);
          ++countdown->count;
        }
        proxy.ypm(url, nag, answered);
      },
      [answered](const platform::Error& error) { answered(false, 0, error); });
}

// Reads the stored content without clearing it; takeWaitingYpmContent is the call that clears it.
std::optional<AgentXpcListener::YpmContent> AgentXpcListener::waitingYpmContent() const {
  std::lock_guard lock(mutex_);
  return notifYpm_;
}

std::optional<AgentXpcListener::YpmContent> AgentXpcListener::takeWaitingYpmContent() {
  std::lock_guard lock(mutex_);
  return std::exchange(notifYpm_, std::nullopt);
}

// Blocks until every block passed to onNotificationQueue has run.
void AgentXpcListener::waitForNotifications() { notifGroup_.wait(); }

bool AgentXpcListener::waitForNotificationsWithTimeout(double seconds) {
  return notifGroup_.waitFor(std::chrono::duration<double>(seconds));
}

// Builds a new vector, so any snapshot of the old list stays valid and unchanged.
AgentXpcListener::ConnectionList AgentXpcListener::appended(const ConnectionList& list,
                                                            const ConnectionPtr& connection) {
  auto copy = std::make_shared<std::vector<ConnectionPtr>>(*list);
  copy->push_back(connection);
  return copy;
}

// Returns a new vector without any copy of connection; if connection is absent, the result is an
// equal copy.
AgentXpcListener::ConnectionList AgentXpcListener::without(const ConnectionList& list,
                                                           const ConnectionPtr& connection) {
  auto copy = std::make_shared<std::vector<ConnectionPtr>>();
  for (const auto& element : *list) {
    if (element != connection) copy->push_back(element);
  }
  return copy;
}

// Compares pointers, so it is the object's identity that decides membership.
bool AgentXpcListener::contains(const ConnectionList& list, const ConnectionPtr& connection) {
  return std::find(list->begin(), list->end(), connection) != list->end();
}

}  // namespace quillet
