/*
 * Splits an absolute URL into lower-cased scheme and host plus raw port, path, query and fragment
 * using libcurl's URL API, and percent-encodes query components. parse screens the text before
 * curl sees it and checks scheme and host after; each part is copied out and curl's string freed
 * at once.
 */
#include "quillet/messaging/WebAddress.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace quillet::messaging {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// curl reports an absent part as an error code, which gives nothing here.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  const std::unique_ptr<char, TextDeleter> owned(raw);
  return std::string(raw);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::optional<WebAddress> WebAddress::parse(std::string_view text) {
  // The URL parser would take bytes above ASCII as they are; a valid URL has them encoded.
  if (text.empty() || std::any_of(text.begin(), text.end(),
                                  [](unsigned char c) { return c <= 0x20 || c >= 0x7f; })) {
    // Spaces, control bytes, DEL and any byte above ASCII refuse the whole text, so "a b" fails
    // before parsing.
    return std::nullopt;
  }
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  const std::string owned(text);
  // Path as is: the resource proxy judges dot segments itself instead of having them
  // folded away.
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  // Schemes curl does not support still parse, so the caller sees them and judges them.
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  // A URL with an empty host is refused.
  if (!scheme || !host || host->empty()) return std::nullopt;
  WebAddress address;
  address.scheme = lower(std::move(*scheme));
  address.host = lower(std::move(*host));
  address.port = part(url.get(), CURLUPART_PORT);
  // A URL without a path reports "/".
  address.path = part(url.get(), CURLUPART_PATH).value_or("/");
  address.query = part(url.get(), CURLUPART_QUERY);
  address.fragment = part(url.get(), CURLUPART_FRAGMENT);
  return address;
}

std::string percentEncodeQueryComponent(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      // High nibble, then low: a space, 0x20, becomes "%20" and "/" becomes "%2F".
      encoded += kDigits[c >> 4];
      encoded += kDigits[c & 0x0f];
    }
  }
  return encoded;
}

}  // namespace quillet::messaging
