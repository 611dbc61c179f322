/*
 * Keeps one process-wide weak reference to the application delegate behind a mutex, so any thread
 * may set or read it. The reference never keeps the delegate alive: sharedInstance returns null
 * once the delegate is gone.
 */
#include "quillet/contracts/HelperAppDelegate.h"

#include <mutex>
#include <utility>

namespace quillet {

namespace {

struct SharedDelegate {
  std::mutex mutex;
  std::weak_ptr<HelperAppDelegate> delegate;
};

SharedDelegate& sharedDelegate() {
  static SharedDelegate instance;
  return instance;
}

}  // namespace

std::shared_ptr<HelperAppDelegate> HelperAppDelegate::sharedInstance() {
  auto& shared = sharedDelegate();
  std::lock_guard lock(shared.mutex);
  return shared.delegate.lock();
}

void HelperAppDelegate::setSharedInstance(std::weak_ptr<HelperAppDelegate> delegate) {
  auto& shared = sharedDelegate();
  std::lock_guard lock(shared.mutex);
  shared.delegate = std::move(delegate);
}

}  // namespace quillet
