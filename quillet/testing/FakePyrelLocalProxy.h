#pragma once

#include <map>
#include <mutex>

#include "quillet/contracts/PyrelLocalProxy.h"
#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

// A plain table of mappings by base URL, with the contract's counting; a URL maps to
// its mapping's folder plus the rest of the URL after the base.
class FakePyrelLocalProxy : public PyrelLocalProxy {
 public:
  FakePyrelLocalProxy() = default;

  std::optional<std::uint64_t> addMappingFromBaseUrl(std::string baseUrl,
                                                     std::string localBasePath) override;
  void removeMappingWithId(std::uint64_t id) override;
  void removeMappingsWithIds(const std::vector<std::uint64_t>& ids) override;
  std::optional<Mapping> findMappingForUrl(const std::string& url) const override;
  bool hasMappingForUrl(const std::string& url) const override;
  std::optional<std::string> mapUrlToLocalPath(const std::string& url) const override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

 private:
  std::optional<Mapping> findLocked(const std::string& url) const;
  void removeLocked(std::uint64_t id);

  mutable std::mutex mutex_;
  std::map<std::string, Mapping> byBaseUrl_;
  std::map<std::uint64_t, std::string> baseUrlById_;
  std::uint64_t lastId_ = 0;
};

}  // namespace quillet::testing
