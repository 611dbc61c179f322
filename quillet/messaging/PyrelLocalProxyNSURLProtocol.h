#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/webkit/UrlProtocol.h"
#include "quillet/contracts/PyrelLocalProxy.h"

namespace quillet::messaging {

// Answers the requests of the proxy's mapped URLs from disk, for the web views' URL
// loading. A file once served is kept and served from memory for the process's life.
// Safe from any thread.
class PyrelLocalProxyNSURLProtocol final : public platform::webkit::UrlProtocol {
 public:
  static constexpr const char* kErrorDomain = "PyrelLocalProxy";
  // Resource files are small; anything larger is not one of ours.
  static constexpr std::size_t kMaxFileBytes = 32 * 1024 * 1024;

  explicit PyrelLocalProxyNSURLProtocol(std::weak_ptr<const quillet::PyrelLocalProxy> proxy);

  bool canInitWithRequest(const std::string& url) const override;
  Result startLoading(const std::string& url) override;

  // The content type for the path's extension (any case); empty when unknown.
  static std::string detectMimeTypeForPath(const std::string& path);

 private:
  static Result respondWithData(const std::string& url, std::string data,
                                const std::string& mimeType);
  static Result respondWithErrorString(const std::string& text, long statusCode);

  const std::weak_ptr<const quillet::PyrelLocalProxy> proxy_;
  std::mutex cacheMutex_;
  std::map<std::string, std::string> fileCache_;  // guarded by cacheMutex_
};

}  // namespace quillet::messaging
