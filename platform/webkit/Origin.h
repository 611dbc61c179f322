#pragma once

#include <optional>
#include <string>

namespace platform::webkit {

// The scheme, host and port of an absolute URL: what decides whether two pages may
// see each other. Scheme and host are lower case; the port is the scheme's default
// when the URL names none.
struct Origin {
  std::string scheme;
  std::string host;
  long port = 0;

  // Nothing for a text that is no absolute URL with a host.
  static std::optional<Origin> of(const std::string& url);

  bool operator==(const Origin&) const = default;
};

}  // namespace platform::webkit
