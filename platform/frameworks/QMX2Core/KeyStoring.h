#pragma once

#include <optional>
#include <string>

#include "platform/frameworks/QMX2Core/ClientKey.h"

namespace platform::frameworks::qmx2core {

// Where a networking client keeps its keys, filed by server: root keys belong to the
// machine, application keys to one installation of one application.
class KeyStoring {
 public:
  virtual ~KeyStoring() = default;

  virtual std::optional<ClientKey> retrieveRootKey(const std::string& server) const = 0;
  virtual void storeRootKey(const ClientKey& key, const std::string& server) = 0;
  virtual void removeRootKey(const std::string& server) = 0;
  virtual std::optional<ClientKey> retrieveAppKey(const std::string& server) const = 0;
  virtual void storeAppKey(const ClientKey& key, const std::string& server) = 0;
  virtual void removeAppKey(const std::string& server) = 0;
};

}  // namespace platform::frameworks::qmx2core
