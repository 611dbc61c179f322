#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Error.h"

namespace platform {

// Which URLs the workspace hands to the default handler: web pages (http, https) and
// the product's own schemes, nothing else. A file, script or unknown scheme from a
// page or a message must never reach a program that would act on it.
class UrlSchemePolicy {
 public:
  // `productSchemes`: the product's own URL schemes, in any case.
  explicit UrlSchemePolicy(std::vector<std::string> productSchemes = {});

  // The scheme the text begins with (letters, digits, "+", "-", "." after a letter,
  // ended by ":"), in lower case; nothing when it begins with none.
  static std::optional<std::string> schemeOf(std::string_view url);

  // Nothing when the URL may be opened; otherwise a WorkspaceError::kUrlRefused whose
  // description says why, fit for the log (it names the scheme, never the whole URL,
  // which may carry a token).
  OptionalError check(std::string_view url) const;

 private:
  std::vector<std::string> allowedSchemes_;
};

}  // namespace platform
