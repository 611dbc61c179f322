#pragma once

#include <string>
#include <string_view>

namespace quillet::app {

// What the agent prints in its "ypmQuery" mode: the banner address's product and
// controller query values, for the installer that asks for them.
class YpmQuery {
 public:
  // The query pairs of `url` named "p_pro" or "p_hlcs", in the query's order, each as
  // "name":"value" (raw, as they stand in the query), joined with ",". A part that does
  // not split at "=" into exactly one name and one value is skipped.
  static std::string fields(std::string_view url);
  // "ypmQuery:{<fields>}" and a line end.
  static std::string line(std::string_view url);
};

}  // namespace quillet::app
