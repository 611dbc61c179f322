#include "platform/webkit/Origin.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace platform::webkit {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// The text libcurl allocates is freed once copied; an error or a null result both give nullopt.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags) {
  char* raw = nullptr;
  if (curl_url_get(handle, which, &raw, flags) != CURLUE_OK || raw == nullptr) {
    return std::nullopt;
  }
  return std::string(CurlText(raw).get());
}

std::string lowered(std::string text) {
  // Converted through unsigned char so bytes above 127 are valid tolower input.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::optional<Origin> Origin::of(const std::string& url) {
  std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
  // Only absolute URLs count: no scheme guessing, so "example.com/x" has no origin.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = part(handle.get(), CURLUPART_SCHEME, 0);
  auto host = part(handle.get(), CURLUPART_HOST, 0);
  // With CURLU_DEFAULT_PORT, a URL without a port still yields the scheme's default; with no port
  // at all, origin.port stays 0.
  auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty()) {
    return std::nullopt;
  }
  Origin origin{lowered(std::move(*scheme)), lowered(std::move(*host)), 0};
  if (port) {
    origin.port = std::strtol(port->c_str(), nullptr, 10);
  }
  return origin;
}

}  // namespace platform::webkit
