#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillet/contracts/WebLocale.h"

namespace platform {
class Bundle;
}  // namespace platform

namespace quillet::messaging {

// The language and region codes that messaging pages, telemetry and remote configuration
// send, worked out once from the bundle's preferred localization and the current locale.
// Immutable once made: any thread may read it.
class WebLocale final : public quillet::WebLocale {
 public:
  // The process's instance, made on first use from the main bundle and the environment's
  // locale.
  static std::shared_ptr<const WebLocale> sharedInstance();
  // Made afresh from `bundle`'s localizations (none without a bundle) for the user's
  // preferred languages, and from the current locale: the first of LC_ALL, LC_CTYPE and
  // LANG that names a region.
  static std::shared_ptr<const WebLocale> fromEnvironment(const platform::Bundle* bundle);

  // `preferredLocalizations` in the bundle's order of preference; `localeIdentifier` a
  // language tag such as "de-DE" (its region becomes the country code, "US" without one).
  WebLocale(const std::vector<std::string>& preferredLocalizations,
            std::string_view localeIdentifier);

  std::string lng() const override { return lng_; }
  std::string countryCode() const override { return countryCode_; }
  std::string lid() const override { return lid_; }
  std::string reglid() const override { return reglid_; }

 private:
  std::string countryCode_;
  std::string lng_;
  std::string lid_;
  std::string reglid_;
};

}  // namespace quillet::messaging
