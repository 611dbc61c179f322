/*
 * Tracks one VPN network service, chosen by a name read from a profile, and publishes its
 * connection status. A dynamic-store watch on service setup keys queues searchNetworkServices on
 * the main queue. The search looks the service up by UserDefinedName, swaps the service connection
 * when the match changes, and runs a connect that was waiting for a service. Status reports from
 * the service connection pass through connectionStatusChanged, which drops reports from a replaced
 * service. The service id, connection, pending completion and queued status are guarded by lock_,
 * and the name has its own mutex. Status publications are queued under lock_ and run only after it
 * is released.
 */
#include "quillet/session/NetworkConnection.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/localization/Localization.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/ProcessInfo.h"
#include "quillet/core/AgentLog.h"
#include "quillet/core/HalcyraErrorDomain.h"

namespace quillet::session {
namespace {

using platform::netconfig::DynamicStore;
using platform::netconfig::ServiceConnection;

// Any changed key containing this text triggers a search.
constexpr const char* kServiceKeyMarker = "Setup:/Network/Service";
constexpr const char* kUserDefinedNameKey = "UserDefinedName";

// The message comes from the "Localizable" table.
platform::Error networkServiceError(const char* textKey) {
  return HalcyraErrorDomain::make(HalcyraErrorDomain::kNetworkServiceFailed,
                                  common::Localization::L(textKey, std::string("Localizable")));
}

// "Setup:/Network/Service/ABC" gives "ABC"; a key without a slash is returned whole.
std::string lastPathComponent(const std::string& key) {
  const auto slash = key.rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

// " VPN \n" gives "VPN"; an all-blank text gives an empty view.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

std::shared_ptr<NetworkConnection> NetworkConnection::create(
    std::string serviceName, std::shared_ptr<platform::DispatchQueue> mainQueue) {
  std::shared_ptr<NetworkConnection> connection(
      new NetworkConnection(std::move(serviceName), std::move(mainQueue)));
  // Null when the watch cannot be set up. No search runs here, so the first one waits for a change
  // under the service keys.
  if (!connection->watchStore()) return nullptr;
  return connection;
}

NetworkConnection::NetworkConnection(std::string serviceName,
                                     std::shared_ptr<platform::DispatchQueue> mainQueue)
    : mainQueue_(std::move(mainQueue)), serviceName_(std::move(serviceName)) {}

NetworkConnection::~NetworkConnection() {
  // The store and the connection stop their callbacks before they go.
  store_.reset();
  connection_.reset();
}

bool NetworkConnection::watchStore() {
  // Weak, so the store's callback does not keep this object alive.
  std::weak_ptr<NetworkConnection> weakSelf = weak_from_this();
  auto store = DynamicStore::create(
      platform::ProcessInfo::processName(),
      [weakSelf, queue = mainQueue_](const std::vector<std::string>& changedKeys) {
        // One matching key is enough, because a single search rereads the whole service list; the
        // loop returns after queuing it.
        for (const auto& key : changedKeys) {
          if (key.find(kServiceKeyMarker) == std::string::npos) continue;
          queue->async([weakSelf] {
            if (auto self = weakSelf.lock()) self->searchNetworkServices();
          });
          return;
        }
      });
  if (!store) {
    AgentLog("Failed to get dynamic store reference");
    return false;
  }
  if (!store->setNotificationKeys({}, {kServicePattern})) {
    AgentLog("Failed to set dynamic store notification keys");
    return false;
  }
  if (store->setDispatchQueue(mainQueue_)) {
    AgentLog("Failed to set dynamic store notification queue");
    return false;
  }
  // Stored only after every setup step succeeded, so findService always has a store.
  store_ = std::move(store);
  return true;
}

// Called under lock_. Returns the id of the first listed service whose UserDefinedName contains
// `name`, so "Work" matches "Work VPN". Values that are not strings are skipped.
std::optional<std::string> NetworkConnection::findService(const std::string& name) const {
  for (const auto& key : store_->copyKeyList(kServicePattern)) {
    const auto value = store_->value(key);
    if (!value) continue;
    const auto entry = value->find(kUserDefinedNameKey);
    if (entry == value->end()) continue;
    const std::string* userDefinedName = entry->second.asString();
    if (userDefinedName && userDefinedName->find(name) != std::string::npos) {
      return lastPathComponent(key);
    }
  }
  return std::nullopt;
}

// The caller holds lock_. queuedStatus_ changes at once, so later reports compare against it.
// Observers only see the value when publications_.run is called after the lock is released.
void NetworkConnection::publishLocked(std::int32_t status) {
  queuedStatus_ = status;
  publications_.add([this, status] { status_.setValue(status); });
}

void NetworkConnection::searchNetworkServices() {
  const std::string name = serviceName();
  // An empty name would match every service, because every string contains the empty string.
  if (name.empty()) return;
  // Ended after the lock is released: a connection's end waits for a status callback
  // that may itself be waiting for the lock.
  std::shared_ptr<ServiceConnection> retired;
  std::shared_ptr<ServiceConnection> started;
  Completion pendingStart;
  {
    std::lock_guard lock(lock_);
    const std::optional<std::string> found = findService(name);
    // The same service still matches, so the current connection and status stay as they are.
    if (found && found == serviceId_) return;

    retired = std::move(connection_);
    connection_.reset();
    if (!found) {
      // With no match, connect calls are stored as pending until a later search finds the service.
      publishLocked(kStatusInvalid);
      serviceId_.reset();
    } else {
      serviceId_ = *found;
      std::weak_ptr<NetworkConnection> weakSelf = weak_from_this();
      std::shared_ptr<ServiceConnection> connection =
          ServiceConnection::create(*found, [weakSelf, serviceId = *found](std::int32_t newStatus) {
            if (auto self = weakSelf.lock()) self->connectionStatusChanged(serviceId, newStatus);
          });
      platform::OptionalError failure;
      if (!connection) {
        failure =
            platform::Error{ServiceConnection::kErrorDomain, ServiceConnection::kNoServiceCode};
      } else {
        failure = connection->setDispatchQueue(mainQueue_);
      }
      if (failure) {
        AgentLog("Failed to watch %s network service: %ld", found->c_str(), failure->code);
        // Forgotten, so that the next search tries this service again.
        serviceId_.reset();
        // The retired connection still ends after the lock is released, since it lives outside the
        // locked block.
        return;
      }
      connection_ = std::move(connection);
      publishLocked(connection_->status());
      if (serviceDiscoveredHandler_) {
        // A connect that arrived while no service was known starts now, outside the lock.
        pendingStart = std::exchange(serviceDiscoveredHandler_, nullptr);
        started = connection_;
      }
    }
  }
  // Ending the old connection before publishing lets its last report reach
  // connectionStatusChanged, where the id check drops it.
  retired.reset();
  publications_.run();
  if (started) start(started, pendingStart);
}

void NetworkConnection::connectionStatusChanged(const std::string& serviceId,
                                                std::int32_t newStatus) {
  {
    std::lock_guard lock(lock_);
    // A connection that a search has just replaced may still report once.
    if (serviceId_ && *serviceId_ != serviceId) return;
    AgentLog("System configuration connection state changed from %d to %d", queuedStatus_,
             newStatus);
    const std::int32_t published = serviceId_ ? newStatus : kStatusInvalid;
    // Repeated statuses are not published again.
    if (published == queuedStatus_) return;
    publishLocked(published);
  }
  publications_.run();
}

void NetworkConnection::start(const std::shared_ptr<ServiceConnection>& connection,
                              const Completion& completion) {
  AgentLogInfo("System configuration asked to connect");
  platform::OptionalError error;
  if (const auto failure = connection->start(/*linger=*/true)) {
    AgentLog("Failed to connect to VPN server: %ld, %s", failure->code,
             failure->description.c_str());
    // The detailed failure is only logged; the caller gets the localized error.
    error = networkServiceError("ConnectionErrorConnect");
  }
  // The completion always runs later on the main queue, on success as on failure.
  mainQueue_->async([completion, error] {
    if (completion) completion(error);
  });
}

void NetworkConnection::connect(Completion completion) {
  std::shared_ptr<ServiceConnection> connection;
  {
    std::lock_guard lock(lock_);
    // The stored completion is run by the next search that finds the service.
    if (!serviceId_) {
      // Replaces a start that is still waiting; its completion never runs.
      serviceDiscoveredHandler_ = std::move(completion);
      return;
    }
    // Copied under the lock so that start runs without holding it.
    connection = connection_;
  }
  start(connection, completion);
}

platform::OptionalError NetworkConnection::disconnect() {
  std::shared_ptr<ServiceConnection> connection;
  {
    std::lock_guard lock(lock_);
    connection = connection_;
  }
  // With no connection, the failure is built as for a missing service and reported the same way.
  const platform::OptionalError failure =
      connection
          ? connection->stop(/*force=*/true)
          : platform::Error{ServiceConnection::kErrorDomain, ServiceConnection::kNoServiceCode};
  if (!failure) return std::nullopt;
  AgentLog("Disconnect using a system configuration framework failed: %ld", failure->code);
  return networkServiceError("ConnectionErrorDisconnect");
}

std::string NetworkConnection::serviceName() const {
  // Separate from lock_, so the name can be read before a search takes lock_.
  std::lock_guard lock(nameMutex_);
  return serviceName_;
}

// Returns the stem of the only entry in the folder, so "host.ext" gives "host". An unreadable
// folder, an empty one, or one with more than one entry gives no address.
std::optional<std::string> NetworkConnection::vpnServerIpAddress() const {
  std::error_code error;
  std::filesystem::directory_iterator entries(platform::paths::resolve(kRacoonRunFolder), error);
  if (error) return std::nullopt;
  std::optional<std::string> address;
  for (const auto& entry : entries) {
    if (address) return std::nullopt;
    address = entry.path().stem().string();
  }
  return address;
}

// Treats the profile bytes as text and takes the first string value after the UserDefinedName key,
// trimmed. For example, "<key>UserDefinedName</key><string> Work </string>" gives "Work". A value
// that trims to empty still replaces the name, and later searches then do nothing.
void NetworkConnection::setServiceNameWithProfile(const std::vector<std::uint8_t>& profile) {
  if (profile.empty()) return;
  const std::string text(profile.begin(), profile.end());
  constexpr std::string_view kKey = "<key>UserDefinedName</key>";
  constexpr std::string_view kOpen = "<string>";
  constexpr std::string_view kClose = "</string>";
  const auto key = text.find(kKey);
  if (key == std::string::npos) return;
  const auto open = text.find(kOpen, key + kKey.size());
  if (open == std::string::npos) return;
  const auto valueStart = open + kOpen.size();
  const auto close = text.find(kClose, valueStart);
  if (close == std::string::npos) return;
  const std::string name(trimmed(std::string_view(text).substr(valueStart, close - valueStart)));
  std::lock_guard lock(nameMutex_);
  serviceName_ = name;
}

}  // namespace quillet::session
