/*
 * Fakes the toaster window. Each openUrl overload funnels into the three-argument one, which
 * records the call and keeps the URL and handler under the mutex. close clears only the URL.
 */
#include "quillet/testing/FakeToasterWindowController.h"

#include <utility>

namespace quillet::testing {

void FakeToasterWindowController::setFullScreenApplication(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  fullScreenApplication_ = std::move(name);
}

ToasterWindowController::Handler FakeToasterWindowController::latestHandler() const {
  std::lock_guard lock(mutex_);
  return handler_;
}

bool FakeToasterWindowController::instantiated() const {
  std::lock_guard lock(mutex_);
  return instantiated_;
}

// Both shorter overloads pass kNoRetry, and this one also passes an empty handler, so the recorded
// entry shows false for the handler.
void FakeToasterWindowController::openUrl(Url url) { openUrl(std::move(url), kNoRetry, {}); }

void FakeToasterWindowController::openUrl(Url url, Handler handler) {
  openUrl(std::move(url), kNoRetry, std::move(handler));
}

void FakeToasterWindowController::openUrl(Url url, std::int32_t retryTimeout, Handler handler) {
  recorder.record("openUrl", {url, retryTimeout, static_cast<bool>(handler)});
  std::lock_guard lock(mutex_);
  // instantiated_ is set on the first open and is not reset afterwards, not even by close.
  instantiated_ = true;
  url_ = std::move(url);
  handler_ = std::move(handler);
}

void FakeToasterWindowController::close() {
  recorder.record("close");
  std::lock_guard lock(mutex_);
  url_.reset();
}

std::optional<ToasterWindowController::Url> FakeToasterWindowController::url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

// Reports the menubar icon as hidden in every case, and no setter changes it.
bool FakeToasterWindowController::isMenubarIconVisible() const { return false; }

std::optional<std::string> FakeToasterWindowController::detectFullScreenMode() const {
  std::lock_guard lock(mutex_);
  return fullScreenApplication_;
}

}  // namespace quillet::testing
