#pragma once

#include <string_view>

namespace quillet::network {

// Whether `text` may be used as the host of a request we build: dot-separated labels of
// letters, digits and hyphens, or an IPv4 or IPv6 address literal. Locations come from
// outside, so anything else (user parts, paths, ports, spaces) is refused.
bool isHostName(std::string_view text);

}  // namespace quillet::network
