/*
 * Decides which page URLs may use the script bridge by comparing the page's https origin with two
 * stored origins, either of which may be absent.
 */
#include "quillet/messaging/TrustedPageOrigins.h"

namespace quillet::messaging {
namespace {

std::optional<platform::webkit::Origin> httpsOrigin(const std::string& url) {
  auto origin = platform::webkit::Origin::of(url);
  if (!origin || origin->scheme != "https") {
    return std::nullopt;
  }
  return origin;
}

}  // namespace

TrustedPageOrigins::TrustedPageOrigins(const std::string& messagingUrl,
                                       const std::string& resourceBaseUrl) {
  // The messaging host is trusted over https only, even when configured as http.
  if (auto origin = platform::webkit::Origin::of(messagingUrl)) {
    messaging_ =
        origin->scheme == "https" ? *origin : platform::webkit::Origin{"https", origin->host, 443};
  }
  resources_ = httpsOrigin(resourceBaseUrl);
}

bool TrustedPageOrigins::admits(const std::string& pageUrl) const {
  const auto origin = httpsOrigin(pageUrl);
  // Non-https pages fail first; an absent stored origin never equals a parsed one.
  return origin && (origin == messaging_ || origin == resources_);
}

}  // namespace quillet::messaging
