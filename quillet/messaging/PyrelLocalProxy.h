#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/webkit/UrlProtocolRegistry.h"
#include "quillet/contracts/PyrelLocalProxy.h"

namespace quillet::messaging {

class PyrelLocalProxyNSURLProtocol;

// The table of base URLs answered from local folders. Its URL protocol is registered
// with URL loading while at least one mapping exists. Every operation holds the lock.
//
// A URL maps to a file only below its base followed by "/", with a path that, decoded
// once, has no "..", empty or NUL segment and that stays inside the folder once links
// are resolved: a page cannot read files beside or above the folder.
class PyrelLocalProxy final : public quillet::PyrelLocalProxy,
                              public std::enable_shared_from_this<PyrelLocalProxy> {
 public:
  // The process's proxy, registering with the shared URL protocol registry.
  static std::shared_ptr<PyrelLocalProxy> sharedInstance();
  static std::shared_ptr<PyrelLocalProxy> create(
      std::shared_ptr<platform::webkit::UrlProtocolRegistry> registry);

  std::optional<std::uint64_t> addMappingFromBaseUrl(std::string baseUrl,
                                                     std::string localBasePath) override;
  void removeMappingWithId(std::uint64_t id) override;
  void removeMappingsWithIds(const std::vector<std::uint64_t>& ids) override;
  std::optional<Mapping> findMappingForUrl(const std::string& url) const override;
  bool hasMappingForUrl(const std::string& url) const override;
  std::optional<std::string> mapUrlToLocalPath(const std::string& url) const override;

 private:
  explicit PyrelLocalProxy(std::shared_ptr<platform::webkit::UrlProtocolRegistry> registry);

  std::optional<Mapping> findLocked(const std::string& url) const;
  void removeLocked(std::uint64_t id);

  const std::shared_ptr<platform::webkit::UrlProtocolRegistry> registry_;
  mutable std::mutex mutex_;
  // Kept in insertion order: overlapping bases are not ranked, the first added wins.
  std::vector<Mapping> urlMappings_;                        // guarded by mutex_
  std::map<std::uint64_t, std::string> idMappings_;         // id -> base URL; guarded by mutex_
  std::uint64_t lastAssignedIdentifier_ = 1;                // guarded by mutex_
  std::shared_ptr<PyrelLocalProxyNSURLProtocol> protocol_;  // made once; guarded by mutex_
};

}  // namespace quillet::messaging
