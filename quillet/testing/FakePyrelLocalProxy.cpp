/*
 * Implements a local-proxy fake with two tables under mutex_: mappings by base URL with a
 * reference count, and ids pointing back to their base URL. Each successful add gets a new id, and
 * each removal lowers the count until the mapping is erased.
 */
#include "quillet/testing/FakePyrelLocalProxy.h"

#include <utility>

namespace quillet::testing {

std::optional<std::uint64_t> FakePyrelLocalProxy::addMappingFromBaseUrl(std::string baseUrl,
                                                                        std::string localBasePath) {
  recorder.record("addMappingFromBaseUrl", {baseUrl, localBasePath});
  std::lock_guard lock(mutex_);
  auto [entry, added] = byBaseUrl_.try_emplace(baseUrl, Mapping{baseUrl, localBasePath, 0});
  if (!added && entry->second.path != localBasePath) return std::nullopt;
  ++entry->second.referenceCount;
  baseUrlById_.emplace(++lastId_, std::move(baseUrl));
  return lastId_;
}

void FakePyrelLocalProxy::removeLocked(std::uint64_t id) {
  const auto found = baseUrlById_.find(id);
  // Unknown or already removed ids are ignored, so removing the same id twice lowers the count
  // only once.
  if (found == baseUrlById_.end()) return;
  const auto mapping = byBaseUrl_.find(found->second);
  if (mapping != byBaseUrl_.end() && --mapping->second.referenceCount <= 0) {
    byBaseUrl_.erase(mapping);
  }
  baseUrlById_.erase(found);
}

void FakePyrelLocalProxy::removeMappingWithId(std::uint64_t id) {
  recorder.record("removeMappingWithId", {id});
  std::lock_guard lock(mutex_);
  removeLocked(id);
}

void FakePyrelLocalProxy::removeMappingsWithIds(const std::vector<std::uint64_t>& ids) {
  recorder.record("removeMappingsWithIds",
                  {platform::PropertyValue::Array(ids.begin(), ids.end())});
  std::lock_guard lock(mutex_);
  for (const std::uint64_t id : ids) removeLocked(id);
}

std::optional<PyrelLocalProxy::Mapping> FakePyrelLocalProxy::findLocked(
    const std::string& url) const {
  for (const auto& [baseUrl, mapping] : byBaseUrl_) {
    if (url.starts_with(baseUrl)) return mapping;
  }
  return std::nullopt;
}

std::optional<PyrelLocalProxy::Mapping> FakePyrelLocalProxy::findMappingForUrl(
    const std::string& url) const {
  std::lock_guard lock(mutex_);
  return findLocked(url);
}

bool FakePyrelLocalProxy::hasMappingForUrl(const std::string& url) const {
  std::lock_guard lock(mutex_);
  return findLocked(url).has_value();
}

std::optional<std::string> FakePyrelLocalProxy::mapUrlToLocalPath(const std::string& url) const {
  std::lock_guard lock(mutex_);
  const std::optional<Mapping> mapping = findLocked(url);
  if (!mapping) return std::nullopt;
  const std::string rest = url.substr(mapping->baseUrl.size());
  // Even a fake never answers a path that climbs out of the folder.
  if (rest.find("..") != std::string::npos) return std::nullopt;
  return mapping->path + rest;
}

}  // namespace quillet::testing
