/*
 * Keeps an ordered list of URL protocols behind a mutex and picks the one that takes a URL.
 * Registration and removal edit the list under the lock. Lookup copies the list and asks each
 * protocol, newest first.
 */
#include "platform/webkit/UrlProtocolRegistry.h"

#include <algorithm>

namespace platform::webkit {

const std::shared_ptr<UrlProtocolRegistry>& UrlProtocolRegistry::shared() {
  // A function-local static is built once, safely even on concurrent first calls, and lives for
  // the process.
  static const auto registry = std::make_shared<UrlProtocolRegistry>();
  return registry;
}

void UrlProtocolRegistry::registerProtocol(std::shared_ptr<UrlProtocol> protocol) {
  const std::lock_guard lock(mutex_);
  // Null pointers and protocols already present by pointer are ignored, so each keeps its first
  // registration's place.
  if (protocol && std::find(protocols_.begin(), protocols_.end(), protocol) == protocols_.end()) {
    protocols_.push_back(std::move(protocol));
  }
}

void UrlProtocolRegistry::unregisterProtocol(const std::shared_ptr<UrlProtocol>& protocol) {
  const std::lock_guard lock(mutex_);
  // Removing a protocol that was never registered does nothing.
  std::erase(protocols_, protocol);
}

std::shared_ptr<UrlProtocol> UrlProtocolRegistry::protocolForUrl(const std::string& url) const {
  std::vector<std::shared_ptr<UrlProtocol>> protocols;
  {
    const std::lock_guard lock(mutex_);
    protocols = protocols_;
  }
  // Asked outside the lock: a protocol may consult locks of its own.
  for (auto it = protocols.rbegin(); it != protocols.rend(); ++it) {
    if ((*it)->canInitWithRequest(url)) {
      return *it;
    }
  }
  return nullptr;
}

}  // namespace platform::webkit
