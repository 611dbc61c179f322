/*
 * Stores the last status under a mutex and reports changes to delegates. setStatus copies the
 * delegate list under the lock and calls the delegates after releasing it, so a delegate may call
 * back into the manager.
 */
#include "platform/frameworks/netutils/ReachabilityManager.h"

#include <utility>

namespace platform::netutils {

void ReachabilityManager::addDelegate(std::weak_ptr<ReachabilityDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegates_.push_back(std::move(delegate));
}

void ReachabilityManager::setStatus(int status) {
  std::vector<std::weak_ptr<ReachabilityDelegate>> delegates;
  {
    std::lock_guard lock(mutex_);
    // The initial status is 0, so a first setStatus(0) notifies no one.
    if (status == status_) return;
    status_ = status;
    delegates = delegates_;
  }
  for (const auto& weak : delegates) {
    if (const auto delegate = weak.lock()) delegate->reachabilityStatusDidChange(status);
  }
}

int ReachabilityManager::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

}  // namespace platform::netutils
