#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// Answers requests below a mapped base URL from files of a local folder. Safe from any
// thread.
class PyrelLocalProxy {
 public:
  struct Mapping {
    std::string baseUrl;
    std::string path;
    // How many live ids refer to the mapping.
    std::int64_t referenceCount = 0;

    bool operator==(const Mapping&) const = default;
  };

  virtual ~PyrelLocalProxy() = default;

  // A new id for the mapping; the same pair again counts once more. Nothing when
  // `baseUrl` is already mapped to another folder.
  virtual std::optional<std::uint64_t> addMappingFromBaseUrl(std::string baseUrl,
                                                             std::string localBasePath) = 0;
  virtual void removeMappingWithId(std::uint64_t id) = 0;
  virtual void removeMappingsWithIds(const std::vector<std::uint64_t>& ids) = 0;
  virtual std::optional<Mapping> findMappingForUrl(const std::string& url) const = 0;
  virtual bool hasMappingForUrl(const std::string& url) const = 0;
  // The file that answers `url`; never a path outside the mapped folder.
  virtual std::optional<std::string> mapUrlToLocalPath(const std::string& url) const = 0;
};

}  // namespace quillet
