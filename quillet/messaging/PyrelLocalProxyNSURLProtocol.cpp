/*
 * Serves requests for mapped URLs. It asks the proxy for the local path, then answers from an
 * in-memory cache keyed by that path, or reads the file and caches it. The body is labelled with a
 * type taken from the path's extension. The proxy is held weakly, so once it is gone requests are
 * declined or answered with 404.
 */
#include "quillet/messaging/PyrelLocalProxyNSURLProtocol.h"

#include <algorithm>
#include <utility>

#include "platform/runtime/ReadFile.h"

namespace quillet::messaging {

PyrelLocalProxyNSURLProtocol::PyrelLocalProxyNSURLProtocol(
    std::weak_ptr<const quillet::PyrelLocalProxy> proxy)
    : proxy_(std::move(proxy)) {}

// Checks only that a base matches; the stricter path rules run again in startLoading.
bool PyrelLocalProxyNSURLProtocol::canInitWithRequest(const std::string& url) const {
  const auto proxy = proxy_.lock();
  return proxy && proxy->hasMappingForUrl(url);
}

PyrelLocalProxyNSURLProtocol::Result PyrelLocalProxyNSURLProtocol::startLoading(
    const std::string& url) {
  const auto proxy = proxy_.lock();
  // A mapping removed after canInitWithRequest, or a path that fails the proxy's checks, ends here
  // as 404.
  const std::optional<std::string> local = proxy ? proxy->mapUrlToLocalPath(url) : std::nullopt;
  if (!local) return respondWithErrorString("Local mapping is not valid.", 404);
  const std::string mimeType = detectMimeTypeForPath(*local);
  {
    std::lock_guard lock(cacheMutex_);
    // The lock is dropped before reading, so two loads of one file can both read it; try_emplace
    // then keeps the first copy.
    if (const auto cached = fileCache_.find(*local); cached != fileCache_.end()) {
      return respondWithData(url, cached->second, mimeType);
    }
  }
  std::string contents;
  if (platform::readRegularFile(*local, kMaxFileBytes, contents)) {
    return respondWithErrorString("Local file not found", 404);
  }
  {
    std::lock_guard lock(cacheMutex_);
    fileCache_.try_emplace(*local, contents);
  }
  return respondWithData(url, std::move(contents), mimeType);
}

std::string PyrelLocalProxyNSURLProtocol::detectMimeTypeForPath(const std::string& path) {
  static const std::map<std::string, std::string, std::less<>> kTypes{
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"css", "text/css"},
      {"htm", "text/html; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"txt", "text/plain"},
      {"js", "application/javascript; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"woff", "font/woff"},
  };
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // Only a dot after the last slash starts an extension: "dir.v2/readme" has none, while "a/B.PNG"
  // gives "png" and "image/png".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  const auto found = kTypes.find(extension);
  return found == kTypes.end() ? std::string() : found->second;
}

PyrelLocalProxyNSURLProtocol::Result PyrelLocalProxyNSURLProtocol::respondWithData(
    const std::string& url, std::string data, const std::string& mimeType) {
  Answer answer;
  answer.response.url = url;
  answer.response.statusCode = 200;
  answer.response.expectedContentLength = static_cast<std::int64_t>(data.size());
  answer.response.mimeType = mimeType;
  answer.body = std::move(data);
  return answer;
}

PyrelLocalProxyNSURLProtocol::Result PyrelLocalProxyNSURLProtocol::respondWithErrorString(
    const std::string& text, long statusCode) {
  // Failures carry kErrorDomain, with the given status as the error code.
  return platform::Error{kErrorDomain, statusCode, text};
}

}  // namespace quillet::messaging
