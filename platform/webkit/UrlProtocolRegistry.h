#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/webkit/UrlProtocol.h"

namespace platform::webkit {

// The URL protocols that URL loading consults before the network, latest registered
// first. Safe from any thread.
class UrlProtocolRegistry {
 public:
  // The process's registry, which the web views use unless given another.
  static const std::shared_ptr<UrlProtocolRegistry>& shared();

  // Registering a protocol again does nothing.
  void registerProtocol(std::shared_ptr<UrlProtocol> protocol);
  void unregisterProtocol(const std::shared_ptr<UrlProtocol>& protocol);
  // The protocol that takes `url`; null when the network should.
  std::shared_ptr<UrlProtocol> protocolForUrl(const std::string& url) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<UrlProtocol>> protocols_;  // guarded by mutex_
};

}  // namespace platform::webkit
