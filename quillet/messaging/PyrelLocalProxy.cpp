/*
 * Maps base URLs to local folders and turns a requested URL into a file path inside the matching
 * folder. Each add hands out a new id and counts a reference on its base; removal counts down and
 * drops the base at zero. The URL protocol is registered whenever the table goes from empty to one
 * entry and unregistered when it empties. Lookups copy the matching Mapping out under the lock, so
 * path checks and file-system calls run without it.
 */
#include "quillet/messaging/PyrelLocalProxy.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "quillet/messaging/PyrelLocalProxyNSURLProtocol.h"
#include "quillet/messaging/WebAddress.h"

namespace quillet::messaging {
namespace {

// Value of one hex digit in either case, or -1 so the escape is refused.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass of percent-decoding; nothing for a malformed escape.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // An escape needs two more characters: in "a%4", i + 2 equals the size and the text is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // Decoded once only: "%252e" yields the literal "%2e", an ordinary name rather than a dot.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

// Segments that could climb out of the folder or name it instead of a file are refused
// before the file system is asked anything.
bool isPlainRelativePath(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    // For the last segment end is npos and substr takes the rest. "img/a.png" passes; "a//b", "a/"
    // and "../x" fail.
    const std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == ".." || segment.find('\0') != std::string_view::npos) {
      return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// realpath fails for a path that does not exist, giving nothing.
std::optional<std::string> realPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

}  // namespace

std::shared_ptr<PyrelLocalProxy> PyrelLocalProxy::sharedInstance() {
  static const std::shared_ptr<PyrelLocalProxy> instance =
      create(platform::webkit::UrlProtocolRegistry::shared());
  return instance;
}

std::shared_ptr<PyrelLocalProxy> PyrelLocalProxy::create(
    std::shared_ptr<platform::webkit::UrlProtocolRegistry> registry) {
  // The constructor is private, so every proxy is owned by a shared_ptr and weak_from_this finds
  // it.
  return std::shared_ptr<PyrelLocalProxy>(new PyrelLocalProxy(std::move(registry)));
}

PyrelLocalProxy::PyrelLocalProxy(std::shared_ptr<platform::webkit::UrlProtocolRegistry> registry)
    : registry_(std::move(registry)) {}

std::optional<std::uint64_t> PyrelLocalProxy::addMappingFromBaseUrl(std::string baseUrl,
                                                                    std::string localBasePath) {
  if (baseUrl.empty() || localBasePath.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto existing = std::find_if(urlMappings_.begin(), urlMappings_.end(),
                                     [&](const Mapping& m) { return m.baseUrl == baseUrl; });
  // A base mapped to another folder is refused; a base mapped to the same folder gains a
  // reference, and each caller still gets its own id.
  if (existing != urlMappings_.end()) {
    if (existing->path != localBasePath) return std::nullopt;
    ++existing->referenceCount;
  } else {
    urlMappings_.push_back(Mapping{baseUrl, std::move(localBasePath), 1});
    // Registers only on the empty-to-one transition; the protocol made once is reused after an
    // unregister.
    if (urlMappings_.size() == 1 && registry_) {
      if (!protocol_) protocol_ = std::make_shared<PyrelLocalProxyNSURLProtocol>(weak_from_this());
      registry_->registerProtocol(protocol_);
    }
  }
  const std::uint64_t id = lastAssignedIdentifier_++;
  idMappings_.emplace(id, std::move(baseUrl));
  return id;
}

void PyrelLocalProxy::removeMappingWithId(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  removeLocked(id);
}

void PyrelLocalProxy::removeMappingsWithIds(const std::vector<std::uint64_t>& ids) {
  std::lock_guard lock(mutex_);
  for (const std::uint64_t id : ids) removeLocked(id);
}

void PyrelLocalProxy::removeLocked(std::uint64_t id) {
  const auto entry = idMappings_.find(id);
  if (entry == idMappings_.end()) return;
  const std::string baseUrl = std::move(entry->second);
  idMappings_.erase(entry);
  const auto mapping = std::find_if(urlMappings_.begin(), urlMappings_.end(),
                                    [&](const Mapping& m) { return m.baseUrl == baseUrl; });
  // Unknown ids, and bases still held by other ids, leave the table as is.
  if (mapping == urlMappings_.end() || --mapping->referenceCount > 0) return;
  urlMappings_.erase(mapping);
  if (urlMappings_.empty() && registry_ && protocol_) registry_->unregisterProtocol(protocol_);
}

std::optional<PyrelLocalProxy::Mapping> PyrelLocalProxy::findMappingForUrl(
    const std::string& url) const {
  std::lock_guard lock(mutex_);
  return findLocked(url);
}

std::optional<PyrelLocalProxy::Mapping> PyrelLocalProxy::findLocked(const std::string& url) const {
  for (const Mapping& mapping : urlMappings_) {
    if (url.starts_with(mapping.baseUrl)) return mapping;
  }
  return std::nullopt;
}

bool PyrelLocalProxy::hasMappingForUrl(const std::string& url) const {
  return findMappingForUrl(url).has_value();
}

std::optional<std::string> PyrelLocalProxy::mapUrlToLocalPath(const std::string& url) const {
  const auto address = WebAddress::parse(url);
  if (!address) return std::nullopt;
  // Only the query and fragment go: the base may name a port.
  const std::string text = url.substr(0, url.find_first_of("?#"));
  const auto mapping = findMappingForUrl(text);
  if (!mapping) return std::nullopt;

  std::string_view rest = std::string_view(text).substr(mapping->baseUrl.size());
  if (rest.starts_with('/')) {
    rest.remove_prefix(1);
  } else if (!mapping->baseUrl.ends_with('/')) {
    return std::nullopt;  // a sibling of the base that merely shares its text
  }
  const auto relative = percentDecoded(rest);
  if (!relative || !isPlainRelativePath(*relative)) return std::nullopt;

  const std::string candidate = mapping->path + "/" + *relative;
  const auto folder = realPath(mapping->path);
  if (!folder) return std::nullopt;
  const auto resolved = realPath(candidate);
  // A missing file is the reader's "not found"; an existing one must lie in the folder.
  if (!resolved) return candidate;
  // The prefix must be the folder plus a slash: the folder itself, or "/data/app2" beside
  // "/data/app", fails.
  if (!resolved->starts_with(*folder + "/")) return std::nullopt;
  return resolved;
}

}  // namespace quillet::messaging
